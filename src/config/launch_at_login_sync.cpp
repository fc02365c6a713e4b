#include "config/launch_at_login_sync.h"

#include <coroutine>
#include <exception>

#include "runtime/log.h"

namespace tallyden {
namespace {

// Resumes the awaiting coroutine at the loop's next turn.
class NextTurn {
 public:
  explicit NextTurn(Loop& loop) : loop_(&loop) {}
  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    loop_->post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  Loop* loop_;
};

constexpr const char* kTranslocatedWarning =
    "Skipping Launch-at-login: app is running from AppTranslocation. Move Tallyden to "
    "/Applications, then re-toggle.";

}  // namespace

LaunchAtLoginSync::LaunchAtLoginSync(Loop& loop, const PreferencesStore& preferences,
                                     LoginItem& item, std::function<bool()> is_translocated)
    : preferences_(&preferences),
      state_(std::make_shared<State>(State{&loop, &item, std::move(is_translocated)})) {
}

LaunchAtLoginSync::~LaunchAtLoginSync() {
  stop();
}

void LaunchAtLoginSync::start() {
  if (started_) return;
  started_ = true;
  last_wanted_ = preferences_->launchAtLogin();
  // The store tells of every preference change; only this one matters here.
  subscription_ = preferences_->subscribe([this] {
    const bool wanted = preferences_->launchAtLogin();
    if (wanted == last_wanted_) return;
    last_wanted_ = wanted;
    launch(wanted);
  });
  launch(last_wanted_);
}

void LaunchAtLoginSync::stop() {
  subscription_.reset();
  state_->stopped = true;
}

void LaunchAtLoginSync::launch(bool wanted) {
  const std::uint64_t generation = ++state_->generation;
  spawn(run(state_, generation, wanted), "launch-at-login sync");
}

Task<void> LaunchAtLoginSync::run(std::shared_ptr<State> state, std::uint64_t generation,
                                  bool wanted) {
  try {
    co_await NextTurn(*state->loop);
    bool translocated = false;
    try {
      translocated = state->is_translocated && state->is_translocated();
    } catch (const std::exception&) {
      translocated = false;  // a failed query counts as no
    }
    co_await NextTurn(*state->loop);
    // Once stopped, the login item may be gone with the program.
    if (state->stopped) co_return;
    if (translocated) {
      if (state->item->is_enabled()) state->item->disable();
      if (wanted) log::warn(kTranslocatedWarning);
      co_return;
    }
    const bool current = state->item->is_enabled();
    co_await NextTurn(*state->loop);
    if (generation != state->generation || state->stopped) co_return;
    // Past this point the run completes even if a newer one starts; the
    // removal and the new entry happen in one turn, so no stop falls between.
    if (wanted) {
      if (current) state->item->disable();
      state->item->enable();
    } else if (current) {
      state->item->disable();
    }
  } catch (const std::exception& error) {
    log::error("autostart sync failed:", error.what());
  }
}

}  // namespace tallyden
