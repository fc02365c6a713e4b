/*
 * Implements the lock with flock() on a descriptor kept open for the object's lifetime; closing it
 * in the destructor also lets go of the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runtime/file_lock.h"

namespace tallyden {

FileLock::FileLock(const std::filesystem::path& path) {
  // O_CLOEXEC keeps programs started by this process from inheriting the descriptor and, with it,
  // the lock.
  handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle_ < 0) error_ = std::generic_category().message(errno);
}

FileLock::~FileLock() {
  if (opened()) ::close(static_cast<int>(handle_));
}

bool FileLock::opened() const {
  return handle_ >= 0;
}

bool FileLock::tryLock() {
  if (!opened()) return false;
  if (!locked_ && ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) locked_ = true;
  return locked_;
}

void FileLock::unlock() {
  if (opened() && locked_) ::flock(static_cast<int>(handle_), LOCK_UN);
  locked_ = false;
}

}  // namespace tallyden
