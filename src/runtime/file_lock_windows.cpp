#include <windows.h>

#include "runtime/file_lock.h"
#include "runtime/win32_error.h"

namespace tallyden {
namespace {

HANDLE asHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);  // NOLINT: the handle is kept as an integer
}

// The whole file's range: the lock is about the file, not its bytes.
constexpr DWORD kAllLow = MAXDWORD;
constexpr DWORD kAllHigh = MAXDWORD;

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  // Shared read/write, so that every copy can open the file and contend for the lock.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = win32_error_text(GetLastError());
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);  // NOLINT: see asHandle
}

FileLock::~FileLock() {
  unlock();
  if (opened()) CloseHandle(asHandle(handle_));
}

bool FileLock::opened() const {
  return handle_ != -1;
}

bool FileLock::tryLock() {
  if (!opened()) return false;
  if (!locked_) {
    OVERLAPPED whole{};
    locked_ = LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         kAllLow, kAllHigh, &whole) != 0;
  }
  return locked_;
}

void FileLock::unlock() {
  if (opened() && locked_) {
    OVERLAPPED whole{};
    UnlockFileEx(asHandle(handle_), 0, kAllLow, kAllHigh, &whole);
  }
  locked_ = false;
}

}  // namespace tallyden
