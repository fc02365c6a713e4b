#include "tracker/idle_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

namespace tallyden {

IdlePolling::IdlePolling(Loop& loop, IdleStore& store, DesktopHost* host)
    : loop_(loop),
      store_(store),
      shared_(std::make_shared<Shared>()),
      threshold_(store.thresholdMinutes()) {
  shared_->store = &store;
  shared_->host = host;
  // The store also notifies on markIdle/clearIdle; only a new threshold
  // restarts the loop.
  thresholdChanges_ = store.subscribe([this] {
    if (store_.thresholdMinutes() == threshold_) return;
    threshold_ = store_.thresholdMinutes();
    restart();
  });
}

IdlePolling::~IdlePolling() {
  shared_->store = nullptr;
  shared_->host = nullptr;
}

void IdlePolling::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  restart();
}

void IdlePolling::restart() {
  timer_.cancel();
  if (!enabled_ || shared_->host == nullptr) return;
  timer_ = Timer(
      loop_, IDLE_POLL_INTERVAL_MS, [this] { pollNow(); }, Timer::kRepeat);
  pollNow();
}

void IdlePolling::pollNow() {
  spawn(poll(shared_), "idle poll");
}

Task<void> IdlePolling::poll(std::shared_ptr<Shared> shared) {
  if (shared->host == nullptr) co_return;
  double seconds = 0;
  try {
    seconds = co_await shared->host->getIdleTime();
  } catch (const std::exception&) {
    co_return;  // no reading, no idle period; not worth a log line every 10 s
  }
  if (shared->store == nullptr || !std::isfinite(seconds) || seconds < 0) co_return;
  if (seconds >= shared->store->thresholdMinutes() * 60.0) {
    // A nonsense reading of centuries must not overflow the store's integer.
    const double bounded = std::min(std::floor(seconds), 1e12);
    shared->store->markIdle(static_cast<std::int64_t>(bounded));
  }
}

}  // namespace tallyden
