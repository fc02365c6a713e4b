// Text values under text keys, kept across runs: one file per key in a folder of
// the user's profile. This is where the sign-in session and the preference
// records live.
//
// Each write goes to a temporary file in the same folder, is flushed to disk,
// then put in place of the key's file in one step (record_files.h), so a crash leaves
// either the old or the new value, never half of one; two processes writing
// different keys never touch each other's files. On Linux files are owner-only
// (0600) and a folder this class creates is 0700; on Windows the profile
// folder's access rules apply.
//
// When the folder cannot be created or written, values live in memory for the
// life of the object and each change logs a warning naming the key. A single
// write that fails later (disk full, ...) is handled the same way for its key.
//
// Not thread-safe: one object is used from the UI thread. Several objects (or
// processes) may share a folder.
//
//   LocalStorage storage(defaultProfileFolder());
//   storage.setItem("quillnest-theme", R"({"state":{"mode":"dark"},"version":0})");
//   std::optional<std::string> record = storage.getItem("quillnest-theme");
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tallyden {

// The per-user profile folder. Linux: $XDG_DATA_HOME/com.tallyden.desktop, else
// $HOME/.local/share/com.tallyden.desktop (relative XDG_DATA_HOME values are
// ignored, as the XDG rules ask). Windows: %LOCALAPPDATA%\com.tallyden.desktop.
[[nodiscard]] std::filesystem::path defaultProfileFolder();

class LocalStorage {
 public:
  struct Options {
    // Permissions of every file written (where the platform has modes).
    int fileMode = 0600;
    // Permissions of the folder when this class creates it.
    int folderMode = 0700;
  };

  explicit LocalStorage(std::filesystem::path folder);
  LocalStorage(std::filesystem::path folder, Options options);
  LocalStorage(const LocalStorage&) = delete;
  LocalStorage& operator=(const LocalStorage&) = delete;

  // The value stored under `key`; nothing when there is none.
  [[nodiscard]] std::optional<std::string> getItem(std::string_view key) const;
  // Stores `value` under `key`, replacing any earlier value.
  void setItem(std::string_view key, std::string_view value);
  // Forgets `key`; a missing key is fine.
  void removeItem(std::string_view key);

  // False when the folder could not be used and every value lives in memory.
  [[nodiscard]] bool persistent() const { return persistent_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // The file name that holds `key`: every byte outside [A-Za-z0-9._-] and a
  // leading dot are percent-encoded, so no key can leave the folder or clash with
  // the temporary files (which start with a dot).
  [[nodiscard]] static std::string fileNameOf(std::string_view key);

 private:
  bool writeFile(const std::string& fileName, std::string_view value, std::string& error) const;
  void removeStaleTemporaryFiles() const;
  void keepInMemory(std::string_view key, std::optional<std::string> value,
                    std::string_view reason);

  std::filesystem::path folder_;
  Options options_;
  bool persistent_ = false;
  // Values that could not be written: key -> value (nothing = removed). They
  // shadow the files until a later write of the same key succeeds.
  std::map<std::string, std::optional<std::string>, std::less<>> memory_;
};

}  // namespace tallyden
