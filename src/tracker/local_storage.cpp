/*
 * Keeps string values by key, one file per key in a folder, and falls back to a map in memory when
 * the folder can't be used or a write or removal fails. The constructor settles once whether the
 * folder is usable and clears out old leftovers. Reads look in the map before the disk, so a
 * change that didn't reach the disk still wins over the older file. Writes go to a temporary file
 * that is renamed over the real one, so a reader sees the old value or the new one, not half of
 * each.
 */
#include "tracker/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "runtime/log.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

// Key files can't begin with this, since fileNameOf() escapes a leading dot, so the cleanup by
// prefix can't hit a stored value.
constexpr std::string_view kTemporaryPrefix = ".tmp-";
// A temporary file older than this belongs to a writer that died; younger ones
// may belong to another running copy that is about to rename it.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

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
    // The descriptor is given up even when ::close() fails, so the destructor can't close a number
    // that may by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write() may take just part of the data, so the rest is offered again until none is left. An
// interrupted call is repeated; on other errors errno is left for the caller to read.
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

std::string uniqueTemporaryName(const std::string& fileName) {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + fileName + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool usableFolder(const fs::path& folder, mode_t folderMode) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    const fs::path parent = folder.parent_path();
    if (!parent.empty()) fs::create_directories(parent, error);
    // EEXIST means another process made the folder after the check above, which is fine; the next
    // check still rejects a plain file of that name.
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) return false;
  }
  if (!fs::is_directory(folder, error)) return false;
  return ::access(folder.c_str(), W_OK | X_OK | R_OK) == 0;
}

}  // namespace

fs::path defaultProfileFolder() {
  constexpr std::string_view kIdentifier = "com.tallyden.desktop";
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the profile would otherwise move with the working
  // directory.
  if (dataHome != nullptr && fs::path(dataHome).is_absolute()) {
    return fs::path(dataHome) / kIdentifier;
  }
  const char* home = std::getenv("HOME");
  const fs::path base = home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/tmp");
  return base / ".local" / "share" / kIdentifier;
}

LocalStorage::LocalStorage(fs::path folder) : LocalStorage(std::move(folder), Options{}) {
}

LocalStorage::LocalStorage(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(options) {
  persistent_ = !folder_.empty() && usableFolder(folder_, options_.folderMode);
  if (persistent_) {
    removeStaleTemporaryFiles();
  } else {
    log::warn("localStorage unavailable at", folder_.string() + ";",
              "values are kept in memory only");
  }
}

// Letters, digits, '-', '_' and a dot after the first place stay as they are; other bytes become
// '%' and two hex digits: "a/b" gives "a%2Fb" and ".tmp-x" gives "%2Etmp-x". A '%' in the key is
// escaped as well, to "%25", so two different keys can't share a name, and "/" or ".." can't lead
// out of the folder.
std::string LocalStorage::fileNameOf(std::string_view key) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string name;
  name.reserve(key.size() + 1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                       (byte == '.' && i > 0);
    if (plain) {
      name += static_cast<char>(byte);
    } else {
      name += '%';
      name += kHex.at(byte >> 4);
      name += kHex.at(byte & 0x0F);
    }
  }
  // The empty key still needs a name of its own.
  return name.empty() ? "%" : name;
}

std::optional<std::string> LocalStorage::getItem(std::string_view key) const {
  // An entry without a value marks a key whose removal didn't reach the disk; returning it as it
  // stands hides the file that is still there.
  if (const auto kept = memory_.find(key); kept != memory_.end()) return kept->second;
  if (!persistent_) return std::nullopt;

  const fs::path path = folder_ / fileNameOf(key);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error != ENOENT) {
      log::warn("localStorage could not read", std::string(key) + ":", errnoText(error));
    }
    return std::nullopt;
  }
  std::string value;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      log::warn("localStorage could not read", std::string(key) + ":", errnoText(error));
      return std::nullopt;
    }
    value.append(buffer, static_cast<std::size_t>(count));
  }
  return value;
}

void LocalStorage::setItem(std::string_view key, std::string_view value) {
  if (!persistent_) {
    keepInMemory(key, std::string(value), "");
    return;
  }
  std::string error;
  if (!writeFile(fileNameOf(key), value, error)) {
    keepInMemory(key, std::string(value), error);
    return;
  }
  // The file now holds the newest value, so an entry left by an earlier failure must go, or
  // getItem() would keep returning the old one.
  if (const auto kept = memory_.find(key); kept != memory_.end()) memory_.erase(kept);
}

void LocalStorage::removeItem(std::string_view key) {
  if (!persistent_) {
    keepInMemory(key, std::nullopt, "");
    return;
  }
  const fs::path path = folder_ / fileNameOf(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    keepInMemory(key, std::nullopt, errnoText(error));
    return;
  }
  if (const auto kept = memory_.find(key); kept != memory_.end()) memory_.erase(kept);
  const FileDescriptor folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
}

// The order matters: the data is synced and closed before the rename, so a crash can't leave the
// real name on a file whose content was not yet on the disk. When a step up to the rename fails,
// the old file stays as it was and `error` holds the reason.
bool LocalStorage::writeFile(const std::string& fileName, std::string_view value,
                             std::string& error) const {
  const fs::path temporary = folder_ / uniqueTemporaryName(fileName);
  // The code is passed by value, so the unlink() below can't overwrite the errno that is reported.
  const auto fail = [&](int code) {
    error = errnoText(code);
    ::unlink(temporary.c_str());
    return false;
  };

  // O_EXCL refuses a name that already exists, so another writer's temporary file is not
  // truncated; nor is it deleted, since a failed open returns without calling fail().
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options_.fileMode));
  if (fd.get() < 0) {
    error = errnoText(errno);
    return false;
  }
  // The umask may have narrowed the mode; owner-only is what matters, but keep
  // exactly what was asked for.
  if (::fchmod(fd.get(), options_.fileMode) != 0) return fail(errno);
  if (!writeAll(fd.get(), value)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::rename(temporary.c_str(), (folder_ / fileName).c_str()) != 0) return fail(errno);

  // Makes the rename itself durable.
  const FileDescriptor folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
  return true;
}

void LocalStorage::removeStaleTemporaryFiles() const {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    std::error_code timeError;
    const auto modified = it->last_write_time(timeError);
    if (!timeError && now - modified > kStaleTemporaryAge) {
      std::error_code removeError;
      fs::remove(it->path(), removeError);
    }
  }
}

void LocalStorage::keepInMemory(std::string_view key, std::optional<std::string> value,
                                std::string_view reason) {
  if (reason.empty()) {
    log::warn("localStorage unavailable; could not persist", key);
  } else {
    log::warn("localStorage unavailable; could not persist", std::string(key) + ":", reason);
  }
  memory_.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace tallyden
