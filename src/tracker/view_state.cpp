/*
 * Turns the controller's state and one instant into the finished panel, and the panel into JSON
 * for the page. A build derives the clock, picks the rows to list, sums the totals and formats the
 * texts; while a timer runs it also works out the texts for the sixty seconds of the current
 * minute. The figures that move take the elapsed seconds as a parameter, so the full build and the
 * ticks go through the same sums. Nothing is kept between calls, but the list of rows points into
 * the state, which must outlive it and stay unchanged meanwhile.
 */
#include "tracker/view_state.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "runtime/iso_time.h"

namespace tallyden {
namespace {

// Rates and amounts from the service are used only when they are numbers.
double finiteOr0(double value) {
  // One NaN added to a sum makes the whole sum NaN, so a bad figure counts as zero and the rest of
  // the total survives.
  return std::isfinite(value) ? value : 0.0;
}

// The check is on the amount and not on the rate, so a product that overflows to infinity also
// ends as 0.
double amountOf(std::int64_t seconds, const std::optional<double>& rate) {
  return finiteOr0(earnings(seconds, rate));
}

// Takes the first text that is neither missing nor empty, the entry's own description before the
// project's name. An entry with a description therefore keeps it when its project is renamed.
std::string entryName(const TrackedEntry& entry) {
  if (entry.description.has_value() && !entry.description->empty()) return *entry.description;
  if (entry.project_name.has_value() && !entry.project_name->empty()) return *entry.project_name;
  return "Untitled";
}

// Only a missing text becomes null; an empty one stays "". Both branches name the JSON type
// because the conditional operator needs a common type.
nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
  return text.has_value() ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Unlike finiteOr0, a number that is not finite becomes null here, so the page can tell "no rate"
// from a rate of 0.
nlohmann::ordered_json optionalNumber(const std::optional<double>& number) {
  return number.has_value() && std::isfinite(*number) ? nlohmann::ordered_json(*number)
                                                      : nlohmann::ordered_json(nullptr);
}

}  // namespace

TrackerClock deriveClock(const TrackerState& state, Instant now) {
  TrackerClock clock;
  clock.todayIndex = mondayIndex(now);
  clock.weekStart = weekStartFromNow(now, state.weekOffset);
  clock.selectedDate = dateInWeek(clock.weekStart, state.selectedDay);
  // todayIndex is the weekday of `now` whichever week is shown, so without the weekOffset test the
  // same weekday of an earlier week would pass for today.
  clock.isViewingToday = state.weekOffset == 0 && state.selectedDay == clock.todayIndex;
  return clock;
}

namespace {

// The live figures as they read when the running timer shows `elapsed`.
std::int64_t liveSecondsAt(const TrackerState& state, const TrackedEntry& entry,
                           std::int64_t elapsed) {
  // An empty activeEntryId equals no id, so without an active entry each one falls back to its
  // stored seconds, and a missing duration counts as 0.
  const std::int64_t seconds = state.isRunning && state.activeEntryId == entry.id
                                   ? elapsed
                                   : entry.duration_seconds.value_or(0);
  return std::max<std::int64_t>(0, seconds);
}

// The first baseSeconds of the timer are already in the stored week: elapsed 2400 with base 600
// leaves 1800 to add. For an earlier week the answer is 0, as the running time does not belong to
// it.
std::int64_t liveExtraSecondsAt(const TrackerState& state, std::int64_t elapsed) {
  if (!state.isRunning || state.weekOffset != 0) return 0;
  // If the timer reads less than the base, say 580 against 600, nothing is added, so the week
  // never drops below its stored total.
  return std::max<std::int64_t>(0, elapsed - state.baseSeconds);
}

}  // namespace

std::int64_t liveSeconds(const TrackerState& state, const TrackedEntry& entry) {
  return liveSecondsAt(state, entry, state.elapsedSeconds);
}

std::int64_t liveExtraSeconds(const TrackerState& state) {
  return liveExtraSecondsAt(state, state.elapsedSeconds);
}

// Gives no window without a start time, because liveTicks counts its first instant from there.
std::optional<TickWindow> tickWindow(const TrackerState& state, Instant now) {
  if (!state.isRunning || !state.timerStart.has_value()) return std::nullopt;
  const std::int64_t elapsed = std::max<std::int64_t>(0, state.elapsedSeconds);
  const TrackerClock clock = deriveClock(state, now);
  // Rounds down to the full minute of the timer: 3725 - 3725 % 60 = 3720. The window stays equal
  // until the timer enters its next minute, the weekday turns or another week is shown. Entries,
  // rates and selectedDay are not part of it, so comparing windows does not reveal a change in
  // those.
  return TickWindow{*state.timerStart, elapsed - elapsed % LiveTicks::kSeconds, clock.weekStart,
                    clock.todayIndex};
}

TrackedEntry entryOfProject(std::string id, const ProjectOption& project, std::string startTime,
                            std::optional<std::int64_t> seconds) {
  TrackedEntry entry;
  entry.id = std::move(id);
  entry.project_id = project.id;
  entry.start_time = std::move(startTime);
  // Both fields start from the same value; nullopt leaves both unset.
  entry.duration_seconds = seconds;
  entry.stored_seconds = seconds;
  entry.is_billable = project.is_billable;
  entry.project_name = project.name;
  entry.client_name = project.client_name;
  entry.rate = project.rate;
  entry.color = project.color;
  return entry;
}

// Adds the extra row only when a timer runs, today is on view and the project is known, since the
// row is built from that project. In the other cases the day's entries are listed as they are.
DisplayedEntries displayedEntries(const TrackerState& state, const TrackerClock& clock) {
  DisplayedEntries shown;
  shown.day = &state.dayEntries;
  if (!state.isRunning || !state.activeEntryId.has_value() || !clock.isViewingToday ||
      !state.activeProject.has_value()) {
    return shown;
  }
  const std::string& activeId = *state.activeEntryId;
  // Once the day holds the active entry, a second row for it would also count its seconds twice in
  // the day's total.
  const bool listed = std::any_of(state.dayEntries.begin(), state.dayEntries.end(),
                                  [&](const TrackedEntry& e) { return e.id == activeId; });
  if (listed) return shown;
  // The seconds put in here are a snapshot. The row has the active id, so liveSecondsAt replaces
  // them with the elapsed value it is asked about, which lets the ticks use this row too.
  shown.justStarted =
      entryOfProject(activeId, *state.activeProject,
                     format_iso_utc(state.timerStart.value_or(nowMillis())), state.elapsedSeconds);
  return shown;
}

namespace {

// The totals that move with the running timer, summed as the rows list them,
// so that a tick's figures and a full build's agree to the cent.
struct MovingTotals {
  std::int64_t daySeconds = 0;
  double dayAmount = 0;
  std::int64_t weekSeconds = 0;
  double weekAmount = 0;
};

MovingTotals movingTotalsAt(const TrackerState& state, const DisplayedEntries& shown,
                            std::int64_t storedWeek, std::int64_t elapsed) {
  MovingTotals totals;
  // The day's figures are sums over the listed rows, so the running timer counts here only when
  // its row is listed. Amounts are added unrounded and formatted after the sum.
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const std::int64_t live = liveSecondsAt(state, shown[k], elapsed);
    totals.daySeconds += live;
    totals.dayAmount += amountOf(live, shown[k].rate);
  }
  const std::int64_t extra = liveExtraSecondsAt(state, elapsed);
  totals.weekSeconds = storedWeek + extra;
  totals.weekAmount = finiteOr0(state.storedWeekEarnings);
  // The extra time is paid at the active project's rate: 1800 s at 90 an hour adds 45 to the
  // stored earnings. Without a rate the hours still grow and the money stays put.
  if (extra > 0 && state.activeProject.has_value() && state.activeProject->rate.has_value()) {
    totals.weekAmount += amountOf(extra, state.activeProject->rate);
  }
  return totals;
}

LiveTicks liveTicks(const TrackerState& state, const DisplayedEntries& shown,
                    std::int64_t storedWeek, const TickWindow& window) {
  LiveTicks ticks;
  // Seconds to milliseconds: a window that begins at second 3720 starts 3,720,000 ms after the
  // timer did.
  ticks.start = window.timerStart + window.firstSecond * 1000;
  // Points into `shown`, so it is valid only during this call; the id is copied into the result.
  const TrackedEntry* running = nullptr;
  for (std::size_t k = 0; k < shown.size() && running == nullptr; ++k) {
    if (state.activeEntryId == shown[k].id) running = &shown[k];
  }
  if (running != nullptr) {
    ticks.entryId = running->id;
    ticks.entrySeconds = window.firstSecond;
  }
  // Runs from the minute's first second and not from the current one, so seconds already gone by
  // are included and index k always matches `start` + k seconds.
  for (std::int64_t k = 0; k < LiveTicks::kSeconds; ++k) {
    const std::int64_t elapsed = window.firstSecond + k;
    const MovingTotals totals = movingTotalsAt(state, shown, storedWeek, elapsed);
    // The row's two lists stay empty when the running entry is not listed, while the day and week
    // lists still get their sixty texts.
    if (running != nullptr) {
      ticks.durationLabel.push_back(formatDuration(elapsed));
      ticks.earnings.push_back(formatMoney(amountOf(elapsed, running->rate)));
    }
    ticks.todayHoursLabel.push_back(formatDuration(totals.daySeconds));
    ticks.todayEarnings.push_back(formatMoney(totals.dayAmount));
    ticks.weekHoursLabel.push_back(formatDuration(totals.weekSeconds));
    ticks.weekEarnings.push_back(formatMoney(totals.weekAmount));
  }
  return ticks;
}

}  // namespace

PanelViewModel buildPanelViewModel(const TrackerState& state, const IdleInputs& idle, Instant now) {
  const TrackerClock clock = deriveClock(state, now);
  const DisplayedEntries shown = displayedEntries(state, clock);
  PanelViewModel vm;

  std::int64_t storedWeek = 0;
  // Each day is clamped by itself, so a negative one cannot eat into the others: 3600 and -600
  // give 3600, not 3000.
  for (const std::int64_t s : state.weekSeconds) storedWeek += std::max<std::int64_t>(0, s);
  const MovingTotals totals = movingTotalsAt(state, shown, storedWeek, state.elapsedSeconds);
  const std::string weekTotal = formatDuration(totals.weekSeconds);

  vm.weekLabel = formatWeekLabel(clock.weekStart);
  vm.weekTotalLabel = weekTotal;
  vm.weekHoursLabel = weekTotal;

  vm.days.reserve(7);
  double busiest = 0;
  for (int i = 0; i < 7; ++i) {
    DaySummary day;
    day.label = SHORT_DAY_NAMES[static_cast<std::size_t>(i)];
    // The bars show the stored seconds only; the running timer's extra goes into the week's total
    // but not into its day's bar.
    day.hours = hoursOf(state.weekSeconds[static_cast<std::size_t>(i)]);
    day.isToday = state.weekOffset == 0 && i == clock.todayIndex;
    // weekOffset is 0 or less, so a week other than the current one is an earlier one and all its
    // days are past.
    day.isPast = state.weekOffset == 0 ? i < clock.todayIndex : true;
    day.isWeekend = i >= 5;
    busiest = std::max(busiest, day.hours);
    vm.days.push_back(day);
  }
  // The scale never shrinks below 8 hours: a busiest day of 5 gives 8, one of 9.5 gives 9.5.
  vm.maxHours = std::max(8.0, busiest);

  const std::size_t count = shown.size();
  vm.entries.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const TrackedEntry& e = shown[k];
    const std::int64_t live = liveSeconds(state, e);
    const double amount = amountOf(live, e.rate);
    EntryRowModel row;
    row.id = e.id;
    row.projectName = entryName(e);
    row.clientName = e.client_name.value_or("");
    row.durationSeconds = live;
    row.durationLabel = formatDuration(live);
    row.earnings = formatMoney(amount);
    // The isRunning test matters when an active id is set without a running timer: the row is then
    // not marked.
    row.isActive = state.isRunning && state.activeEntryId == e.id;
    row.isLast = k + 1 == count;
    row.color = e.color;
    vm.entries.push_back(std::move(row));
  }
  vm.todayHoursLabel = formatDuration(totals.daySeconds);
  vm.todayEarnings = formatMoney(totals.dayAmount);
  vm.weekEarnings = formatMoney(totals.weekAmount);

  vm.selectedDay = state.selectedDay;
  // Used as an index without a check, so selectedDay has to be 0 to 6.
  vm.dayLabel = LONG_DAY_NAMES[static_cast<std::size_t>(state.selectedDay)];
  vm.dateLabel = formatShortDate(clock.selectedDate);
  vm.isViewingToday = clock.isViewingToday;

  vm.projects.reserve(state.projects.size());
  for (const ProjectOption& p : state.projects) {
    vm.projects.push_back(ProjectChoice{p.id, p.name, p.client_name});
  }
  vm.clients = state.clients;
  vm.defaultRate = state.defaultRate;
  vm.loading = state.loading;
  vm.idleDetected = idle.idleDetected;
  // The count is passed on only with a detected idle period; a leftover number becomes null in the
  // JSON.
  if (idle.idleDetected) vm.idleMinutes = idle.idleMinutes;
  vm.notice = state.notice;
  // Uses the same rows and stored week as the totals above, so the tick for the current second
  // repeats their texts.
  if (const std::optional<TickWindow> window = tickWindow(state, now)) {
    vm.ticks = liveTicks(state, shown, storedWeek, *window);
  }
  return vm;
}

std::string_view to_string(Notice::Kind kind) {
  return kind == Notice::Kind::kOffline ? "offline" : "error";
}

std::string_view to_string(Screen screen) {
  switch (screen) {
    case Screen::kLoading:
      return "loading";
    case Screen::kSignIn:
      return "signIn";
    case Screen::kPanel:
      return "panel";
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
  // that check enum switches warn when a new screen has no case.
  return "loading";
}

// ordered_json keeps keys in the order they are inserted, so the order of the statements here is
// the order in the output, and the tests compare it.
nlohmann::ordered_json toJson(const PanelViewModel& panel) {
  using json = nlohmann::ordered_json;
  // Begins as an array so that an empty list comes out as []; a default-made json value would be
  // null.
  json days = json::array();
  for (const DaySummary& d : panel.days) {
    // nlohmann reads a brace list of pairs that each begin with a string as an object.
    days.push_back(json{{"label", d.label},
                        {"hours", finiteOr0(d.hours)},
                        {"isToday", d.isToday},
                        {"isPast", d.isPast},
                        {"isWeekend", d.isWeekend}});
  }
  json entries = json::array();
  for (const EntryRowModel& e : panel.entries) {
    entries.push_back(json{{"id", e.id},
                           {"projectName", e.projectName},
                           {"clientName", e.clientName},
                           {"durationLabel", e.durationLabel},
                           {"durationSeconds", e.durationSeconds},
                           {"earnings", e.earnings},
                           {"isActive", e.isActive},
                           {"isLast", e.isLast},
                           {"color", optionalText(e.color)}});
  }
  json projects = json::array();
  for (const ProjectChoice& p : panel.projects) {
    projects.push_back(
        json{{"id", p.id}, {"name", p.name}, {"clientName", optionalText(p.clientName)}});
  }
  json clients = json::array();
  for (const ClientRow& c : panel.clients) clients.push_back(json{{"id", c.id}, {"name", c.name}});

  json out = json::object();
  out["weekLabel"] = panel.weekLabel;
  out["weekTotalLabel"] = panel.weekTotalLabel;
  out["days"] = std::move(days);
  out["todayHoursLabel"] = panel.todayHoursLabel;
  out["todayEarnings"] = panel.todayEarnings;
  out["weekHoursLabel"] = panel.weekHoursLabel;
  out["weekEarnings"] = panel.weekEarnings;
  out["maxHours"] = finiteOr0(panel.maxHours);
  out["selectedDay"] = panel.selectedDay;
  out["dayLabel"] = panel.dayLabel;
  out["dateLabel"] = panel.dateLabel;
  out["entries"] = std::move(entries);
  out["isViewingToday"] = panel.isViewingToday;
  out["projects"] = std::move(projects);
  out["clients"] = std::move(clients);
  out["defaultRate"] = optionalNumber(panel.defaultRate);
  out["loading"] = panel.loading;
  out["idleDetected"] = panel.idleDetected;
  out["idleMinutes"] = panel.idleMinutes.has_value() ? json(*panel.idleMinutes) : json(nullptr);
  out["notice"] = panel.notice.has_value() ? json{{"text", panel.notice->text},
                                                  {"kind", to_string(panel.notice->kind)},
                                                  {"canRetry", panel.notice->canRetry}}
                                           : json(nullptr);
  if (panel.ticks.has_value()) {
    const LiveTicks& t = *panel.ticks;
    out["ticks"] = json{{"start", t.start},
                        {"entryId", optionalText(t.entryId)},
                        {"entrySeconds", t.entrySeconds},
                        {"durationLabel", t.durationLabel},
                        {"earnings", t.earnings},
                        {"todayHoursLabel", t.todayHoursLabel},
                        {"todayEarnings", t.todayEarnings},
                        {"weekHoursLabel", t.weekHoursLabel},
                        {"weekEarnings", t.weekEarnings}};
  } else {
    // The key is written even without a timer, so the page finds the same set of keys each time.
    out["ticks"] = nullptr;
  }
  return out;
}

nlohmann::ordered_json toJson(const ViewState& state) {
  using json = nlohmann::ordered_json;
  json out = json::object();
  out["screen"] = to_string(state.screen);
  out["mode"] = state.mode;
  out["soundEnabled"] = state.soundEnabled;
  out["showEarnings"] = state.showEarnings;
  out["launchAtLogin"] = state.launchAtLogin;
  out["thresholdMinutes"] = state.thresholdMinutes;
  out["idleDetectionAvailable"] = state.idleDetectionAvailable;
  // Picks the PanelViewModel overload above; a screen without a panel gives null under the same
  // key.
  out["panel"] = state.panel.has_value() ? toJson(*state.panel) : json(nullptr);
  return out;
}

}  // namespace tallyden
