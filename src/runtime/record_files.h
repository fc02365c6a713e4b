// The file operations under LocalStorage, one implementation per platform
// (record_files_posix.cpp, record_files_windows.cpp): whole-file reads, and
// writes that replace a record atomically and durably, so a crash leaves either
// the old or the new value and never half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallyden::record_files {

// The per-user profile folder of the program (not created here).
[[nodiscard]] std::filesystem::path profileFolder();

// Creates `folder` (and its parents) when missing, the folder itself with
// `folderMode` where the platform has modes. True when it can be read and
// written.
bool prepareFolder(const std::filesystem::path& folder, int folderMode);

// The whole content of `path`. Empty with `error` empty when there is no such
// file; empty with the reason in `error` when it cannot be read.
[[nodiscard]] std::optional<std::string> readWhole(const std::filesystem::path& path,
                                                   std::string& error);

// Writes `value` into `temporary` (a fresh name in the target's folder), makes
// it durable, then puts it in place of `target` in one step. On failure the
// temporary file is gone, `target` is untouched, and `error` says why.
bool replaceWith(const std::filesystem::path& target, const std::filesystem::path& temporary,
                 std::string_view value, int fileMode, std::string& error);

// Removes `path`; a missing file is fine. False with `error` otherwise.
bool remove(const std::filesystem::path& path, std::string& error);

// The system's folder for temporary files, where createPrivateFolder makes
// its folders; empty when unknown.
[[nodiscard]] std::filesystem::path temporaryFolder();

// Creates a new folder that only this user can use, with a unique name that
// starts with `prefix`, in the system's folder for temporary files. Empty with
// `error` on failure.
[[nodiscard]] std::filesystem::path createPrivateFolder(std::string_view prefix,
                                                        std::string& error);

// Writes `bytes` to a file that must not exist yet (owner-only where the
// platform has modes), flushed to disk. False with `error` otherwise.
bool writeNewFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// This process's id, to keep temporary names of running copies apart.
[[nodiscard]] unsigned long processId();

}  // namespace tallyden::record_files
