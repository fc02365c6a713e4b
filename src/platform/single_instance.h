// One running copy of the program per user and profile folder. Two copies
// would each run a timer (two running entries, time counted twice) and race
// for one sign-in session, so a later start hands over to the copy that runs:
// that one shows its panel, and the later one ends.
//
//   std::string note;
//   auto claim = SingleInstance::claim(defaultProfileFolder(), note);
//   if (!claim) return 0;                 // the running copy shows its panel
//   ...                                   // once the panel exists:
//   claim->on_show_requested([&] { open_panel(); });
//
// Linux: an exclusive lock on a file and a Unix socket beside it, in
// $XDG_RUNTIME_DIR (or the profile folder when that is not usable); a later
// start connects and is answered; the running copy serves only peers of its
// own user. Windows: a named mutex in the session's namespace (per user) and
// a message-only window that a later start posts a message to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tallyden::platform {

class SingleInstance {
 public:
  // How long a later start tries to reach the running copy (which may be
  // just starting, or just ending) before it gives up.
  static constexpr int kHandOverMillis = 5000;

  // This start's claim on `profile` while it is the only copy; null when
  // another copy runs (it was asked to show its panel; `note` says whether
  // it answered). When the claim cannot be made at all (no place for the
  // lock) the program still runs: a claim that holds nothing, with the
  // reason in `note`.
  [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& profile,
                                                             std::string& note);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Runs `fn` on the event loop's thread each time a later start asks this
  // copy to show itself; a request before this is set is kept for it.
  void on_show_requested(std::function<void()> fn);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The name both platforms give a profile's claim: stable for one folder,
// different for another (so tests with profiles of their own never meet).
[[nodiscard]] std::string single_instance_key(const std::filesystem::path& profile);

}  // namespace tallyden::platform
