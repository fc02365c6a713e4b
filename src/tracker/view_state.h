// The view state: everything the page draws, computed from the controller's
// state and the clock with every text already formatted, and its JSON form
// (the page's protocol types, ui/src/protocol.ts).
//
//   TrackerState state = ...;                 // the controller's fields
//   PanelViewModel panel = buildPanelViewModel(state, idle, now);
//   std::string json = toJson(viewState).dump();
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker/time_arithmetic.h"
#include "tracker/tracking_api.h"

namespace tallyden {

// The paused entry: the one that ran last.
struct LastActiveEntry {
  std::string id;
  ProjectOption project;
};

// A message above the panel that does not block it: a change that did not
// reach the service (it can be sent again) or the service being out of reach.
struct Notice {
  enum class Kind { kError, kOffline };
  Kind kind = Kind::kError;
  std::string text;
  bool canRetry = false;

  friend bool operator==(const Notice&, const Notice&) = default;
};
[[nodiscard]] std::string_view to_string(Notice::Kind kind);

// The controller's state and working values.
struct TrackerState {
  std::vector<ProjectOption> projects;
  std::vector<ClientRow> clients;
  std::optional<double> defaultRate;
  std::vector<TrackedEntry> dayEntries;
  WeekHours weekSeconds{};
  double storedWeekEarnings = 0;
  int selectedDay = 0;  // 0 = Monday
  int weekOffset = 0;   // <= 0
  bool isRunning = false;
  std::int64_t elapsedSeconds = 0;
  std::optional<ProjectOption> activeProject;
  std::optional<std::string> activeEntryId;
  std::optional<LastActiveEntry> lastActiveEntry;
  bool loading = true;
  std::optional<Notice> notice;
  // Working values.
  std::optional<Instant> timerStart;
  std::int64_t baseSeconds = 0;
};

// Values derived from the clock and the state.
struct TrackerClock {
  int todayIndex = 0;
  Instant weekStart = 0;
  Instant selectedDate = 0;
  bool isViewingToday = false;
};
[[nodiscard]] TrackerClock deriveClock(const TrackerState& state, Instant now);

// Seconds shown for `entry`: the running timer for the active entry, else the
// stored seconds; never negative.
[[nodiscard]] std::int64_t liveSeconds(const TrackerState& state, const TrackedEntry& entry);

// The running timer's seconds beyond what the service already counts for this
// week.
[[nodiscard]] std::int64_t liveExtraSeconds(const TrackerState& state);

// An entry of `project` as the service lists one: the project's name, client,
// rate, colour and billing copied in; no description and no end.
[[nodiscard]] TrackedEntry entryOfProject(std::string id, const ProjectOption& project,
                                          std::string startTime,
                                          std::optional<std::int64_t> seconds);

// The entries to list: the day's entries, with a just-started timer put in
// front while the day has not been re-read yet. Refers to `state`'s entries.
struct DisplayedEntries {
  std::optional<TrackedEntry> justStarted;
  const std::vector<TrackedEntry>* day = nullptr;

  [[nodiscard]] std::size_t size() const { return day->size() + (justStarted ? 1 : 0); }
  [[nodiscard]] const TrackedEntry& operator[](std::size_t k) const {
    if (justStarted) return k == 0 ? *justStarted : (*day)[k - 1];
    return (*day)[k];
  }
};
[[nodiscard]] DisplayedEntries displayedEntries(const TrackerState& state,
                                                const TrackerClock& clock);

struct DaySummary {
  std::string_view label;
  double hours = 0;
  bool isToday = false;
  bool isPast = false;
  bool isWeekend = false;
};

struct EntryRowModel {
  std::string id;
  std::string projectName;
  std::string clientName;
  std::string durationLabel;
  std::int64_t durationSeconds = 0;
  std::string earnings;
  bool isActive = false;
  bool isLast = false;
  std::optional<std::string> color;
};

struct ProjectChoice {
  std::string id;
  std::string name;
  std::optional<std::string> clientName;
};

struct IdleInputs {
  bool idleDetected = false;
  std::int64_t idleMinutes = 0;
};

// The figures that move with a running timer, for each second of its
// current minute: the page shows the right one each second by itself, and the
// host needs to send a new state only once a minute. Index k applies from
// `start` + k seconds; the minute begins where the running entry's own minute
// label turns.
struct LiveTicks {
  static constexpr std::int64_t kSeconds = 60;
  Instant start = 0;
  // The running entry's row, when it is listed; its texts are empty otherwise.
  std::optional<std::string> entryId;
  std::int64_t entrySeconds = 0;
  std::vector<std::string> durationLabel;
  std::vector<std::string> earnings;
  std::vector<std::string> todayHoursLabel;
  std::vector<std::string> todayEarnings;
  std::vector<std::string> weekHoursLabel;
  std::vector<std::string> weekEarnings;
};

// Which minute of which running timer on which day the ticks cover: while it
// stays the same, a tick of the timer changes nothing the page does not count
// itself.
struct TickWindow {
  Instant timerStart = 0;
  std::int64_t firstSecond = 0;
  Instant weekStart = 0;
  int todayIndex = 0;

  friend bool operator==(const TickWindow&, const TickWindow&) = default;
};
[[nodiscard]] std::optional<TickWindow> tickWindow(const TrackerState& state, Instant now);

struct PanelViewModel {
  std::string weekLabel;
  std::string weekTotalLabel;
  std::vector<DaySummary> days;
  std::string todayHoursLabel;
  std::string todayEarnings;
  std::string weekHoursLabel;
  std::string weekEarnings;
  double maxHours = 8;
  int selectedDay = 0;
  std::string_view dayLabel;
  std::string dateLabel;
  std::vector<EntryRowModel> entries;
  bool isViewingToday = false;
  std::vector<ProjectChoice> projects;
  std::vector<ClientRow> clients;
  std::optional<double> defaultRate;
  bool loading = true;
  bool idleDetected = false;
  // Present while an idle period is recorded.
  std::optional<std::int64_t> idleMinutes;
  std::optional<Notice> notice;
  // Present while a timer runs.
  std::optional<LiveTicks> ticks;
};

[[nodiscard]] PanelViewModel buildPanelViewModel(const TrackerState& state, const IdleInputs& idle,
                                                 Instant now);

enum class Screen { kLoading, kSignIn, kPanel };
[[nodiscard]] std::string_view to_string(Screen screen);

struct ViewState {
  Screen screen = Screen::kLoading;
  std::string_view mode = "light";
  bool soundEnabled = true;
  bool showEarnings = true;
  bool launchAtLogin = false;
  int thresholdMinutes = 10;
  // False where the desktop tells no idle time (some Wayland compositors).
  bool idleDetectionAvailable = true;
  // Present whenever the screen is the panel.
  std::optional<PanelViewModel> panel;
};

[[nodiscard]] nlohmann::ordered_json toJson(const PanelViewModel& panel);
[[nodiscard]] nlohmann::ordered_json toJson(const ViewState& state);

}  // namespace tallyden
