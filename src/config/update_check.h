// The delayed update check the program runs once per start: 5 s after the
// main view is first shown it asks the updater for a newer version and, when
// there is one, logs "Update available: {version} (current {currentVersion}).
// Downloading..." and downloads and installs it (which ends the program).
// Every failure becomes one "update check failed:" line; there is no retry
// before the next start. A build whose update configuration can never work
// (a plain http address, no release key) does not check: one informative line.
//
//   UpdateCheck check(loop, updater);
//   check.start();   // on the first mount; later calls do nothing
//   check.stop();    // on quit: a check not yet begun never starts
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/updater.h"
#include "runtime/loop.h"

namespace tallyden {

class UpdateCheck {
 public:
  static constexpr Millis kDelay = 5000;

  // `updater` must outlive any check under way.
  UpdateCheck(Loop& loop, Updater& updater);
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  void start();
  void stop();

  // Why `config` can never give an update (nothing when it can).
  [[nodiscard]] static std::optional<std::string> never_works(const UpdaterConfig& config);

 private:
  struct State {
    Updater* updater;
    bool cancelled = false;
  };
  static Task<void> run(std::shared_ptr<State> state);

  Loop* loop_;
  std::shared_ptr<State> state_;
  Timer timer_;
  bool started_ = false;
};

}  // namespace tallyden
