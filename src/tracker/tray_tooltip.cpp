/*
 * Turns the timer's state into tooltip text and sends it to the tray icon through the desktop
 * host. render builds the text at once and spawns a coroutine that issues the two host commands;
 * until lookupHandle has stored a handle, the text is dropped, not queued. Lookups and passes
 * share the state through a shared_ptr, and the destructor clears the host in it, which tells them
 * to stop.
 */
#include "tray_tooltip.h"

#include <exception>
#include <utility>

#include "runtime/log.h"

namespace tallyden {
namespace {

std::string twoDigits(std::int64_t n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

constexpr const char* kSeparator = " \u2014 ";

}  // namespace

std::string trayTimeText(std::int64_t seconds) {
  const std::int64_t s = seconds < 0 ? 0 : seconds;
  const std::int64_t h = s / 3600;
  // For 3909 seconds h is 1, m is 309 / 60 = 5 and sec is 9, giving 1:05:09.
  const std::int64_t m = (s % 3600) / 60;
  const std::int64_t sec = s % 60;
  if (h > 0) return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(sec);
  return std::to_string(m) + ":" + twoDigits(sec);
}

std::string trayTooltipText(const TrayInputs& inputs) {
  // Running is tested first, so a paused project's name is ignored while a timer runs.
  if (inputs.running) {
    return inputs.runningProjectName.value_or("Timer") + kSeparator +
           trayTimeText(inputs.elapsedSeconds);
  }
  if (inputs.lastActiveProjectName.has_value()) {
    return *inputs.lastActiveProjectName + kSeparator + "paused";
  }
  return "Tallyden";
}

TrayTooltip::TrayTooltip(DesktopHost* host) : state_(std::make_shared<State>()) {
  state_->host = host;
}

TrayTooltip::~TrayTooltip() {
  // Passes still under way keep the state alive but must not reach a host
  // that may be going away with us.
  state_->host = nullptr;
}

Task<void> TrayTooltip::lookupHandle() {
  return lookup(state_);
}

Task<void> TrayTooltip::lookup(std::shared_ptr<State> state) {
  if (state->host == nullptr) co_return;
  try {
    Task<std::optional<TrayHandle>> request = state->host->trayGetById(kTrayIconId);
    std::optional<TrayHandle> found = co_await std::move(request);
    state->handle = found;
  } catch (const std::exception&) {
    // No tray icon: the tooltip is simply never updated.
  }
}

void TrayTooltip::render(const TrayInputs& inputs) {
  std::string tooltip = trayTooltipText(inputs);
  if (!state_->handle.has_value() || state_->host == nullptr) return;
  spawn(pass(state_, std::move(tooltip)), "tray pass");
}

Task<void> TrayTooltip::pass(std::shared_ptr<State> state, std::string tooltip) {
  try {
    if (state->host == nullptr || !state->handle.has_value()) co_return;
    const TrayHandle rid = *state->handle;
    Task<void> setTooltip = state->host->traySetTooltip(rid, std::move(tooltip));
    co_await std::move(setTooltip);
    // The destructor may have cleared the host during the await, so it is checked again before the
    // second command.
    if (state->host == nullptr) co_return;
    Task<void> setVisible = state->host->traySetVisible(rid, true);
    co_await std::move(setVisible);
  } catch (const std::exception& e) {
    log::error("control tray render failed:", e.what());
  }
}

}  // namespace tallyden
