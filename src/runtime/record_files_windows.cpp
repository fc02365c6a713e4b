/*
 * Finds and prepares the folder for records, reads and deletes record files, replaces them in one
 * step, and makes private temporary folders and new files on Windows. replaceWith writes the new
 * value to a temporary file, flushes and closes it, then moves it over the target, so the target
 * itself is never open half written. Both writing functions own their file through Handle and send
 * their bytes through writeAll. Reading, writing and deleting report a system failure as text in
 * the caller's error string.
 */
#include <shlobj.h>
#include <windows.h>

#include <random>
#include <system_error>
#include <utility>

#include "runtime/record_files.h"
#include "runtime/utf16.h"
#include "runtime/win32_error.h"

namespace tallyden::record_files {
namespace {

namespace fs = std::filesystem;

// Closes a handle on every path out of a function.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The member is marked invalid before the result of CloseHandle is known, so the destructor
  // cannot close the same handle twice, even when this close fails.
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

}  // namespace

fs::path profileFolder() {
  // The roaming-free per-user data folder; the known-folder call answers the
  // user's real folder even where the environment was changed.
  PWSTR local = nullptr;
  fs::path base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) {
    base = fs::path(local);
  }
  // Needed whether or not the call succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(local);
  // Falls back to the environment variable, then to the temporary folder. That last call takes no
  // error code, so it throws if there is no such folder.
  if (base.empty()) {
    const wchar_t* variable = _wgetenv(L"LOCALAPPDATA");
    base =
        variable != nullptr && *variable != L'\0' ? fs::path(variable) : fs::temp_directory_path();
  }
  return base / L"com.tallyden.desktop";
}

bool prepareFolder(const fs::path& folder, int /*folderMode: the profile's ACL applies*/) {
  std::error_code error;
  fs::create_directories(folder, error);
  // The result of create_directories is not consulted: what counts is that a folder is there now.
  // A plain file of that name gives false.
  if (!fs::is_directory(folder, error)) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Nothing with an empty error means there is no record; nothing with a text means it could not be
// read. An empty file gives an empty string, not nothing.
std::optional<std::string> readWhole(const fs::path& path, std::string& error) {
  error.clear();
  // Shared delete, so that another copy can replace the record while it is read.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      error = win32_error_text(code);
    }
    return std::nullopt;
  }
  std::string value;
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) == 0) {
      error = win32_error_text(GetLastError());
      return std::nullopt;
    }
    // Success with zero bytes is the end of the file: 10000 bytes arrive as 4096, 4096, 1808 and
    // then 0.
    if (count == 0) break;
    value.append(buffer, count);
  }
  return value;
}

// Sends at most 1 MiB per call, which also keeps the size within a DWORD: 2.5 MiB goes out as 1, 1
// and 0.5. It advances by what was written, so a short write continues where it stopped. code is
// set on failure alone.
bool writeAll(HANDLE file, std::string_view bytes, DWORD& code) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0) {
      code = GetLastError();
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool replaceWith(const fs::path& target, const fs::path& temporary, std::string_view value,
                 int /*fileMode: the profile's ACL applies*/, std::string& error) {
  const auto fail = [&](DWORD code) {
    error = win32_error_text(code);
    DeleteFileW(temporary.c_str());
    return false;
  };
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Does not go through fail: CREATE_NEW also refuses when the name is taken, and a file that
    // was already there is not this call's to delete.
    error = win32_error_text(GetLastError());
    return false;
  }
  if (DWORD code = 0; !writeAll(file.get(), value, code)) return fail(code);
  if (FlushFileBuffers(file.get()) == 0) return fail(GetLastError());
  // Closed before the move, because the handle was opened without sharing and would block the
  // rename.
  if (!file.close()) return fail(GetLastError());
  // One step on the same volume; write-through returns only once it is on disk.
  if (MoveFileExW(temporary.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return fail(GetLastError());
  }
  return true;
}

bool remove(const fs::path& path, std::string& error) {
  if (DeleteFileW(path.c_str()) == 0) {
    const DWORD code = GetLastError();
    // A record that is already gone counts as removed, so removing twice succeeds.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    error = win32_error_text(code);
    return false;
  }
  return true;
}

fs::path temporaryFolder() {
  std::error_code ignored;
  // Gives an empty path when the system names no usable folder.
  return fs::temp_directory_path(ignored);
}

fs::path createPrivateFolder(std::string_view prefix, std::string& error) {
  // The user's own temporary folder, which other accounts cannot list or read.
  std::error_code tempError;
  const fs::path base = fs::temp_directory_path(tempError);
  if (tempError) {
    error = tempError.message();
    return {};
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder =
        base / (wide_from_utf8(prefix) + std::to_wstring(random()) + std::to_wstring(random()));
    // CreateDirectoryW fails on an existing name, so a returned folder was made by this call. A
    // taken name gets a new random one, up to 16 tries; another error ends the loop at once.
    if (CreateDirectoryW(folder.c_str(), nullptr) != 0) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = win32_error_text(GetLastError());
  return {};
}

bool writeNewFile(const fs::path& path, std::string_view bytes, std::string& error) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD code = 0;
  if (!file.valid()) {
    code = GetLastError();
  } else if (writeAll(file.get(), bytes, code)) {
    if (FlushFileBuffers(file.get()) != 0 && file.close()) return true;
    code = GetLastError();
  }
  error = win32_error_text(code);
  return false;
}

unsigned long processId() {
  return GetCurrentProcessId();
}

}  // namespace tallyden::record_files
