// Test helpers for the updater: running a Task to its end on a VirtualLoop,
// building release tarballs entry by entry, an installer that records what
// it was given, and manifests.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater.h"
#include "runtime/virtual_loop.h"

namespace tallyden::testing {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  // The error's what(), or "" when it succeeded.
  [[nodiscard]] std::string error_text() const {
    if (!error) return "";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

template <typename T>
Task<void> capture(Task<T> task, Outcome<T>* out) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

inline Task<void> capture_void(Task<void> task, Outcome<bool>* out) {
  try {
    co_await std::move(task);
    out->value = true;
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Runs `task` with the loop's posted work until it ends (no time passes).
template <typename T>
Outcome<T> run_task(VirtualLoop& loop, Task<T> task) {
  Outcome<T> out;
  spawn(capture(std::move(task), &out));
  loop.run_pending();
  return out;
}
inline Outcome<bool> run_void_task(VirtualLoop& loop, Task<void> task) {
  Outcome<bool> out;
  spawn(capture_void(std::move(task), &out));
  loop.run_pending();
  return out;
}

struct TarEntry {
  enum Kind { kFile, kFolder, kSymlink, kHardlink, kFifo };
  Kind kind = kFile;
  std::string path;
  std::string content;  // file content, or the link's target
  int mode = 0644;
};

// A gzip-compressed tar archive of `entries`, in this order.
std::string make_tarball(const std::vector<TarEntry>& entries);

// A signature file for `data` by `signer`, naming `file_name` and `version`
// as the release tooling does.
class MinisignSigner;
std::string sign_release(const MinisignSigner& signer, std::string_view data,
                         std::string_view file_name, std::string_view version);

// Points TMPDIR, where downloads are kept until installed, at `folder` while
// it lives.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& folder);
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Records install() calls instead of installing.
class RecordingInstaller final : public UpdateInstaller {
 public:
  struct Call {
    std::filesystem::path file;
    std::string content;
    unsigned folder_mode = 0;
    unsigned file_mode = 0;
    PendingUpdate update;
  };
  void ensure_installable() const override {
    if (!refusal.empty()) throw UpdateError(refusal);
  }
  void install(const std::filesystem::path& file, const PendingUpdate& update,
               const std::function<void()>& discard_download) override;

  std::string refusal;  // when set, ensure_installable throws it
  std::vector<Call> calls;
};

}  // namespace tallyden::testing
