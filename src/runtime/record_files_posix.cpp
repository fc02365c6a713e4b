/*
 * Implements the record operations directly on POSIX calls. A replacement has a fixed order: write
 * a new file, sync it, close it, rename it over the target, then sync the folder that holds the
 * name. FileDescriptor closes what is open on early returns, and failures come back as the text of
 * errno, read before another call can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "runtime/record_files.h"

namespace tallyden::record_files {
namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result (a failing close can mean lost data).
  bool close() {
    // Gives up the number before closing, so the destructor cannot close it a second time after
    // another thread has been given the same one.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// One write may take only part of the data: with 4,096 of 10,000 bytes taken, the loop goes on
// with the other 5,904. A call interrupted before it wrote anything is repeated with the same
// bytes.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes a rename or unlink in `folder` itself durable.
void syncFolder(const fs::path& folder) {
  // Best effort: a folder that cannot be opened or synced does not turn a finished rename or
  // unlink into a failure.
  const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
}

}  // namespace

fs::path profileFolder() {
  constexpr std::string_view kIdentifier = "com.tallyden.desktop";
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over, as neither is an absolute path.
  if (dataHome != nullptr && fs::path(dataHome).is_absolute()) {
    return fs::path(dataHome) / kIdentifier;
  }
  const char* home = std::getenv("HOME");
  const fs::path base = home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/tmp");
  return base / ".local" / "share" / kIdentifier;
}

bool prepareFolder(const fs::path& folder, int folderMode) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    const fs::path parent = folder.parent_path();
    // Only the last folder gets folderMode; missing parents are created with default permissions.
    // An error here is not checked, because mkdir then fails as well.
    if (!parent.empty()) fs::create_directories(parent, error);
    // Another process may create the folder after the check above, so EEXIST is accepted. The
    // is_directory test below still refuses a plain file of that name.
    if (::mkdir(folder.c_str(), static_cast<mode_t>(folderMode)) != 0 && errno != EEXIST) {
      return false;
    }
  }
  if (!fs::is_directory(folder, error)) return false;
  return ::access(folder.c_str(), W_OK | X_OK | R_OK) == 0;
}

std::optional<std::string> readWhole(const fs::path& path, std::string& error) {
  error.clear();
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file leaves the error empty, which is how callers tell it from a file that cannot
    // be read.
    if (errno != ENOENT) error = errnoText(errno);
    return std::nullopt;
  }
  std::string value;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // Zero means the end of the file, so an empty file gives an empty string rather than nullopt.
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errnoText(errno);
      return std::nullopt;
    }
    value.append(buffer, static_cast<std::size_t>(count));
  }
  return value;
}

bool replaceWith(const fs::path& target, const fs::path& temporary, std::string_view value,
                 int fileMode, std::string& error) {
  const auto fail = [&](int code) {
    // Builds the text before unlink, which may set errno itself.
    error = errnoText(code);
    ::unlink(temporary.c_str());
    return false;
  };
  const auto mode = static_cast<mode_t>(fileMode);
  // O_EXCL refuses a name already in use. The failure branch below therefore does not unlink: the
  // file there would not be this call's own.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    error = errnoText(errno);
    return false;
  }
  // The umask may have narrowed the mode; owner-only is what matters, but keep
  // exactly what was asked for.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!writeAll(fd.get(), value)) return fail(errno);
  // Must come before the rename; otherwise the new name could reach the disk ahead of the data,
  // and a power loss could leave an incomplete record.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  syncFolder(target.parent_path());
  return true;
}

bool remove(const fs::path& path, std::string& error) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = errnoText(errno);
    return false;
  }
  syncFolder(path.parent_path());
  return true;
}

fs::path temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

fs::path createPrivateFolder(std::string_view prefix, std::string& error) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
  // afterwards holds the real folder name.
  std::string pattern = (temporaryFolder() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes it 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = errnoText(errno);
    return {};
  }
  return pattern;
}

bool writeNewFile(const fs::path& path, std::string_view bytes, std::string& error) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // Evaluation stops at the first step that fails, so errno still belongs to that step when its
  // text is made.
  if (fd.get() < 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    error = errnoText(errno);
    return false;
  }
  return true;
}

unsigned long processId() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace tallyden::record_files
