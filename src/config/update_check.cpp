#include "config/update_check.h"

#include <exception>
#include <string>

#include "config/minisign.h"
#include "runtime/log.h"

namespace tallyden {

UpdateCheck::UpdateCheck(Loop& loop, Updater& updater)
    : loop_(&loop), state_(std::make_shared<State>(State{&updater})) {
}

UpdateCheck::~UpdateCheck() {
  stop();
}

// Why this build's update configuration can never succeed, if it cannot: a
// development or demo build talks to a local service over plain http and may
// have no release key. Such a build says so once instead of failing each start.
std::optional<std::string> UpdateCheck::never_works(const UpdaterConfig& config) {
  if (!is_https_url(config.endpoint)) {
    return "its update address is not an https:// address (" + config.endpoint + ")";
  }
  try {
    (void)MinisignPublicKey::from_base64(config.public_key);
  } catch (const std::exception&) {
    return std::string("it has no valid key to verify updates with");
  }
  return std::nullopt;
}

void UpdateCheck::start() {
  if (started_) return;  // once per start of the program
  started_ = true;
  if (const std::optional<std::string> why = never_works(state_->updater->config())) {
    log::info("updates are not checked: " + *why);
    return;
  }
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
