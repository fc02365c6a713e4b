// The tray icon's tooltip follows the timer: "Acme — 12:05" while a timer
// runs, "Acme — paused" while one is paused, otherwise "Tallyden".
//
// TrayTooltip holds the handle of the tray icon, looked up once, and sends
// each pass's text to the host (set_tooltip, then set_visible, each awaited).
// Passes may overlap; each orders only its own two commands.
//
//   TrayTooltip tray(&host);
//   spawn(tray.lookupHandle());
//   tray.render({.running = true, .elapsedSeconds = 59, .runningProjectName = "Acme"});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.h"
#include "tracker/desktop_host.h"

namespace tallyden {

inline constexpr const char* kTrayIconId = "control-tray-v2";

// The four inputs of a pass, reduced to what the text uses: the projects'
// names. A name that is present but empty is shown as it is.
struct TrayInputs {
  bool running = false;
  std::int64_t elapsedSeconds = 0;
  // The running entry's project name; absent when the timer has no project.
  std::optional<std::string> runningProjectName;
  // The paused entry's project name; absent when nothing is paused.
  std::optional<std::string> lastActiveProjectName;

  friend bool operator==(const TrayInputs&, const TrayInputs&) = default;
};

// "1:05:09" from an hour on, else "42:10" / "0:07".
[[nodiscard]] std::string trayTimeText(std::int64_t seconds);

// The tooltip text of a pass.
[[nodiscard]] std::string trayTooltipText(const TrayInputs& inputs);

class TrayTooltip {
 public:
  // `host` may be null (no host: passes do nothing). It must outlive every
  // pass started from this object.
  explicit TrayTooltip(DesktopHost* host);
  ~TrayTooltip();
  TrayTooltip(const TrayTooltip&) = delete;
  TrayTooltip& operator=(const TrayTooltip&) = delete;

  // Looks up the tray icon once; a failed lookup leaves the tray unchanged for
  // the life of the program, silently.
  Task<void> lookupHandle();

  // Starts one pass for `inputs` and returns at once.
  void render(const TrayInputs& inputs);

  [[nodiscard]] std::optional<TrayHandle> handle() const { return state_->handle; }

 private:
  struct State {
    DesktopHost* host = nullptr;
    std::optional<TrayHandle> handle;
  };
  static Task<void> lookup(std::shared_ptr<State> state);
  static Task<void> pass(std::shared_ptr<State> state, std::string tooltip);

  std::shared_ptr<State> state_;
};

}  // namespace tallyden
