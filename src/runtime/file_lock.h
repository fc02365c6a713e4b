// An advisory exclusive lock on a file, held by this process until unlock() or
// destruction, that other processes see: flock() on Linux, LockFileEx on
// Windows (file_lock_posix.cpp, file_lock_windows.cpp). It never waits.
//
//   FileLock lock(profile / "sb-ref-auth-token.lock");
//   if (lock.tryLock()) { ...; lock.unlock(); }
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tallyden {

class FileLock {
 public:
  // Opens (creating it, owner-only) the lock file; see error() when it cannot.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the lock file could not be opened; error() says why.
  [[nodiscard]] bool opened() const;
  [[nodiscard]] const std::string& error() const { return error_; }

  // Takes the lock when no other process holds it. True while held.
  bool tryLock();
  void unlock();

 private:
  // A descriptor on Linux, a HANDLE on Windows.
  std::intptr_t handle_ = -1;
  bool locked_ = false;
  std::string error_;
};

}  // namespace tallyden
