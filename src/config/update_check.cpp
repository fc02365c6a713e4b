#include "config/update_check.h"

#include <exception>
#include <string>

#include "runtime/log.h"

namespace tallyden {

UpdateCheck::UpdateCheck(Loop& loop, Updater& updater)
    : loop_(&loop), state_(std::make_shared<State>(State{&updater})) {
}

UpdateCheck::~UpdateCheck() {
  stop();
}

void UpdateCheck::start() {
  if (started_) return;  // once per start of the program
  started_ = true;
  timer_ = Timer(*loop_, kDelay, [state = state_] { spawn(run(state), "update check"); });
}

void UpdateCheck::stop() {
  timer_.cancel();
  state_->cancelled = true;
}

Task<void> UpdateCheck::run(std::shared_ptr<State> state) {
  if (state->cancelled) co_return;
  try {
    Task<std::optional<UpdateRecord>> checking = state->updater->check();
    const std::optional<UpdateRecord> update = co_await std::move(checking);
    if (!update || state->cancelled) co_return;
    log::info("Update available: " + update->version + " (current " + update->current_version +
              "). Downloading...");
    Task<void> installing = state->updater->download_and_install(update->rid);
    co_await std::move(installing);
  } catch (const std::exception& error) {
    log::error("update check failed:", error.what());
  }
}

}  // namespace tallyden
