/*
 * Stores each value in a file named after its encoded key, with an in-memory map as fallback. The
 * constructor decides once whether the folder is usable. setItem and removeItem then try the disk
 * and on failure record the change in memory_, while getItem asks memory_ before the file. A later
 * successful change of the same key drops its entry, and the file counts again.
 */
#include "runtime/local_storage.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "runtime/log.h"
#include "runtime/record_files.h"
#include "runtime/utf16.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryPrefix = ".tmp-";
// A temporary file older than this belongs to a writer that died; younger ones
// may belong to another running copy that is about to rename it.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

// The process id separates running copies and the counter separates writes within this one, so two
// writers do not share a temporary file.
std::string uniqueTemporaryName(const std::string& fileName) {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + fileName + "-" +
         std::to_string(record_files::processId()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

fs::path defaultProfileFolder() {
  return record_files::profileFolder();
}

LocalStorage::LocalStorage(fs::path folder) : LocalStorage(std::move(folder), Options{}) {
}

LocalStorage::LocalStorage(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(options) {
  persistent_ = !folder_.empty() && record_files::prepareFolder(folder_, options_.folderMode);
  if (persistent_) {
    removeStaleTemporaryFiles();
  } else {
    log::warn("localStorage unavailable at", path_utf8(folder_) + ";",
              "values are kept in memory only");
  }
}

// Other bytes become '%' and two hex digits: "a b/c%" turns into "a%20b%2Fc%25". Since '%' itself
// is encoded, different keys get different names, and a bare "%" can only be the empty key.
std::string LocalStorage::fileNameOf(std::string_view key) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string name;
  name.reserve(key.size() + 1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Without the cast a byte above 0x7F could be negative, and its shift would fall outside kHex.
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
  // An entry holding nothing marks a removed key, so it hides the file as well.
  if (const auto kept = memory_.find(key); kept != memory_.end()) return kept->second;
  if (!persistent_) return std::nullopt;

  std::string error;
  std::optional<std::string> value = record_files::readWhole(folder_ / fileNameOf(key), error);
  if (!error.empty()) log::warn("localStorage could not read", std::string(key) + ":", error);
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
  // Left in place, the older entry would keep hiding the value just written.
  if (const auto kept = memory_.find(key); kept != memory_.end()) memory_.erase(kept);
}

void LocalStorage::removeItem(std::string_view key) {
  if (!persistent_) {
    keepInMemory(key, std::nullopt, "");
    return;
  }
  std::string error;
  if (!record_files::remove(folder_ / fileNameOf(key), error)) {
    // The file may still be there; the entry without a value makes the key read as gone.
    keepInMemory(key, std::nullopt, error);
    return;
  }
  if (const auto kept = memory_.find(key); kept != memory_.end()) memory_.erase(kept);
}

bool LocalStorage::writeFile(const std::string& fileName, std::string_view value,
                             std::string& error) const {
  return record_files::replaceWith(folder_ / fileName, folder_ / uniqueTemporaryName(fileName),
                                   value, options_.fileMode, error);
}

void LocalStorage::removeStaleTemporaryFiles() const {
  // This error steers the scan; the per-file errors below are separate, so one unreadable or
  // undeletable file does not end it.
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = path_utf8(it->path().filename());
    if (!name.starts_with(kTemporaryPrefix)) continue;
    std::error_code timeError;
    const auto modified = it->last_write_time(timeError);
    // A file whose age cannot be read is kept.
    if (!timeError && now - modified > kStaleTemporaryAge) {
      std::error_code removeError;
      fs::remove(it->path(), removeError);
    }
  }
}

void LocalStorage::keepInMemory(std::string_view key, std::optional<std::string> value,
                                std::string_view reason) {
  // Callers pass an empty reason when there is no usable folder to write to.
  if (reason.empty()) {
    log::warn("localStorage unavailable; could not persist", key);
  } else {
    log::warn("localStorage unavailable; could not persist", std::string(key) + ":", reason);
  }
  memory_.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace tallyden
