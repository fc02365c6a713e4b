/*
 * Checks the panel built from a hand-filled state at one fixed instant, and its JSON form. Tests
 * set the fields that matter, start a timer with run() when they need one, and call build(); some
 * then change a field and build again to see what that alone moves. The last test ties the ticks
 * to the full build by rebuilding the panel for each second of a minute and comparing the texts.
 */
#include "tracker/view_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracker/controller_test_fixture.h"

namespace tallyden::testing {
namespace {

// Wednesday 2026-03-04 12:00 UTC.
constexpr Instant kNow = VirtualLoop::kDefaultStart;
constexpr Millis kHour = 3'600'000;

// Starts each test on a loaded panel showing the current day with no timer running. Since
// GoogleTest makes a new fixture for each test, changes to `state` do not carry over.
class ViewStateTest : public ::testing::Test {
 protected:
  UtcZone zone;
  TrackerState state;
  const ProjectOption acme = project("p1", "Acme", 90.0, "Northwind");

  void SetUp() override {
    state.loading = false;
    // Index 2 is Wednesday, the weekday of kNow, so with weekOffset 0 today is on view.
    state.selectedDay = 2;
  }
  // Sets the timer's fields together so that they agree: the start lies exactly `elapsed` seconds
  // before kNow. `base` is the part the stored week already counts. The id "run" is in no list
  // until a test puts it there, which makes it a just-started timer.
  void run(std::int64_t elapsed, std::int64_t base) {
    state.isRunning = true;
    state.activeEntryId = "run";
    state.activeProject = acme;
    state.elapsedSeconds = elapsed;
    state.baseSeconds = base;
    state.timerStart = kNow - elapsed * 1000;
  }
  [[nodiscard]] PanelViewModel build() const { return buildPanelViewModel(state, {}, kNow); }
};

TEST_F(ViewStateTest, WeekTotalsCountTheLiveExtraOnlyInTheCurrentWeek) {
  // 10,800 s stored, which is 3 h; the 1800 s of live extra make it 3 h 30 min.
  state.weekSeconds = {3600, 7200, 0, 0, 0, 0, 0};
  state.storedWeekEarnings = 100;
  run(/*elapsed=*/2400, /*base=*/600);  // 1800 s beyond what the service counts
  PanelViewModel vm = build();
  EXPECT_EQ(vm.weekTotalLabel, "3h 30m");
  EXPECT_EQ(vm.weekHoursLabel, "3h 30m");
  EXPECT_EQ(vm.weekEarnings, "$145.00");  // 100 + 0.5 h x 90

  // Without a rate the live half hour earns nothing, so only the stored 100 is left.
  state.activeProject->rate.reset();
  EXPECT_EQ(build().weekEarnings, "$100.00");

  // The timer still runs, but its extra belongs to the current week, so the total falls back to
  // the stored 3 h.
  state.weekOffset = -1;
  vm = build();
  EXPECT_EQ(vm.weekTotalLabel, "3h 0m");
  EXPECT_EQ(vm.weekEarnings, "$100.00");
}

TEST_F(ViewStateTest, DaysAndScale) {
  // Five hours is below the floor of the scale, so maxHours stays at 8.
  state.weekSeconds = {std::int64_t{5} * 3600, 0, 0, 0, 0, 0, 0};
  PanelViewModel vm = build();
  ASSERT_EQ(vm.days.size(), 7U);
  EXPECT_EQ(vm.maxHours, 8);
  EXPECT_EQ(vm.days[0].label, "Mon");
  EXPECT_EQ(vm.days[0].hours, 5);
  EXPECT_TRUE(vm.days[1].isPast);
  EXPECT_TRUE(vm.days[2].isToday);
  EXPECT_FALSE(vm.days[2].isPast);
  EXPECT_FALSE(vm.days[3].isPast);
  EXPECT_TRUE(vm.days[5].isWeekend);
  EXPECT_FALSE(vm.days[4].isWeekend);

  state.weekSeconds[3] = 34200;  // 9.5 h
  // kNow's week begins on Monday, March 2, so two weeks back it begins on February 16, and
  // selected day 2 falls on the 18th. Its weekday equals today's, yet no day may be marked as
  // today.
  state.weekOffset = -2;
  vm = build();
  EXPECT_EQ(vm.maxHours, 9.5);
  for (const DaySummary& d : vm.days) {
    EXPECT_TRUE(d.isPast);
    EXPECT_FALSE(d.isToday);
  }
  EXPECT_EQ(vm.weekLabel, "Feb 16 \u2013 Feb 22");
  EXPECT_EQ(vm.dayLabel, "Wednesday");
  EXPECT_EQ(vm.dateLabel, "Feb 18");
}

TEST_F(ViewStateTest, RowsShowNamesSecondsAndMoney) {
  TrackedEntry renamed = entryOf("e1", acme, kNow - 3 * kHour, 5400);
  renamed.description = "Old name";  // the project was renamed since
  // A negative duration has to show as 0 and take nothing from the day's total; the empty
  // description has to give way to the project's name.
  TrackedEntry plain = entryOf("e2", acme, kNow - 2 * kHour, -30);
  plain.description = "";
  plain.client_name.reset();
  plain.color.reset();
  // With no name, no duration and a NaN rate this row tests each fallback at once. The NaN must
  // not reach the day's earnings either.
  TrackedEntry bare;
  bare.id = "e3";
  bare.duration_seconds.reset();
  bare.rate = std::numeric_limits<double>::quiet_NaN();
  state.dayEntries = {renamed, plain, bare};

  const PanelViewModel vm = build();
  ASSERT_EQ(vm.entries.size(), 3U);
  EXPECT_EQ(vm.entries[0].projectName, "Old name");
  EXPECT_EQ(vm.entries[0].clientName, "Northwind");
  EXPECT_EQ(vm.entries[0].durationLabel, "1h 30m");
  EXPECT_EQ(vm.entries[0].earnings, "$135.00");
  EXPECT_FALSE(vm.entries[0].isLast);
  EXPECT_EQ(vm.entries[1].projectName, "Acme");
  EXPECT_EQ(vm.entries[1].clientName, "");
  EXPECT_EQ(vm.entries[1].durationSeconds, 0);
  EXPECT_FALSE(vm.entries[1].color.has_value());
  EXPECT_EQ(vm.entries[2].projectName, "Untitled");
  EXPECT_EQ(vm.entries[2].earnings, "$0.00");
  EXPECT_TRUE(vm.entries[2].isLast);
  // Only the first row counts: 5400 s at 90 an hour is 135.
  EXPECT_EQ(vm.todayHoursLabel, "1h 30m");
  EXPECT_EQ(vm.todayEarnings, "$135.00");
}

TEST_F(ViewStateTest, JustStartedTimerIsListedFirstUntilTheDayIsReadAgain) {
  state.dayEntries = {entryOf("e1", acme, kNow - 3 * kHour, 1800)};
  // No entry called "run" is in the day yet, so the row has to come from the active project.
  run(65, 0);
  PanelViewModel vm = build();
  ASSERT_EQ(vm.entries.size(), 2U);
  EXPECT_EQ(vm.entries[0].id, "run");
  EXPECT_TRUE(vm.entries[0].isActive);
  EXPECT_EQ(vm.entries[0].durationSeconds, 65);
  EXPECT_EQ(vm.entries[0].projectName, "Acme");
  // 65 s and 1800 s make 1865 s, or 31 min 5 s; the label drops the seconds.
  EXPECT_EQ(vm.todayHoursLabel, "31m");

  // Once listed, the row shows the live seconds in its place.
  state.dayEntries.push_back(entryOf("run", acme, kNow - 65'000, 0, true));
  vm = build();
  ASSERT_EQ(vm.entries.size(), 2U);
  EXPECT_EQ(vm.entries[1].id, "run");
  EXPECT_EQ(vm.entries[1].durationSeconds, 65);

  // Not on another day.
  state.dayEntries.pop_back();
  // The timer goes on running, but Tuesday is on view, so only the stored entry is listed.
  state.selectedDay = 1;
  EXPECT_EQ(build().entries.size(), 1U);
}

TEST_F(ViewStateTest, JsonHasThePagesKeysInOrder) {
  state.dayEntries = {entryOf("e1", acme, kNow - kHour, 60)};
  state.dayEntries[0].color.reset();
  state.projects = {acme, project("p2", "Solo")};
  state.clients = {{"c1", "Northwind"}};
  // Infinity stands in for a rate that cannot be used and has to end as null.
  state.defaultRate = std::numeric_limits<double>::infinity();
  ViewState view;
  view.screen = Screen::kPanel;
  // Idle minutes are given without a detected idle period, so they must not reach the JSON.
  view.panel = buildPanelViewModel(state, {.idleDetected = false, .idleMinutes = 3}, kNow);
  const nlohmann::ordered_json json = toJson(view);

  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // Compared as a list and not as a set, so a moved key fails as well as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"screen", "mode", "soundEnabled", "showEarnings",
                                            "launchAtLogin", "thresholdMinutes",
                                            "idleDetectionAvailable", "panel"}));
  keys.clear();
  for (const auto& item : json["panel"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"weekLabel",       "weekTotalLabel", "days",
                                            "todayHoursLabel", "todayEarnings",  "weekHoursLabel",
                                            "weekEarnings",    "maxHours",       "selectedDay",
                                            "dayLabel",        "dateLabel",      "entries",
                                            "isViewingToday",  "projects",       "clients",
                                            "defaultRate",     "loading",        "idleDetected",
                                            "idleMinutes",     "notice",         "ticks"}));
  const auto& panel = json["panel"];
  EXPECT_TRUE(panel["idleMinutes"].is_null());  // nothing recorded
  EXPECT_TRUE(panel["defaultRate"].is_null());  // not a number: none
  EXPECT_TRUE(panel["entries"][0]["color"].is_null());
  EXPECT_TRUE(panel["projects"][1]["clientName"].is_null());
  EXPECT_EQ(panel["projects"][0]["clientName"], "Northwind");
  EXPECT_EQ(json["screen"], "panel");
  EXPECT_TRUE(panel["ticks"].is_null());  // no timer runs

  view.screen = Screen::kSignIn;
  view.panel.reset();
  EXPECT_TRUE(toJson(view)["panel"].is_null());
}

// Each second's texts are what a whole state built at that second shows: the
// page that counts by itself draws what a push every second would have.
TEST_F(ViewStateTest, TicksHoldEachSecondOfTheRunningMinuteAsAFullBuildWouldShowIt) {
  TrackedEntry other = entryOf("e1", acme, kNow - 3 * kHour, 1801);
  // A rate other than the running entry's, so that a mix-up of the two would show in the day's
  // earnings.
  other.rate = 37.5;
  state.dayEntries = {other, entryOf("run", acme, kNow - kHour, 0, true)};
  // The stored week holds the other entry and the first 3000 s of the running one, which matches
  // the base given to run().
  state.weekSeconds[2] = 1801 + 3000;
  state.storedWeekEarnings = 95.0;
  run(3725, 3000);  // a continued entry: the week counts only what is new
  const PanelViewModel vm = build();
  ASSERT_TRUE(vm.ticks.has_value());
  const LiveTicks& ticks = *vm.ticks;
  EXPECT_EQ(ticks.start, state.timerStart.value() + 3'720'000) << "from the row's minute";
  EXPECT_EQ(ticks.entryId, "run");
  EXPECT_EQ(ticks.entrySeconds, 3720);
  for (const auto* texts : {&ticks.durationLabel, &ticks.earnings, &ticks.todayHoursLabel,
                            &ticks.todayEarnings, &ticks.weekHoursLabel, &ticks.weekEarnings}) {
    ASSERT_EQ(texts->size(), 60U);
  }
  for (std::size_t k = 0; k < 60; ++k) {
    // Only the elapsed seconds and the instant move; the rest of the state is the one the ticks
    // were made from.
    TrackerState at = state;
    const auto second = static_cast<std::int64_t>(k);
    at.elapsedSeconds = 3720 + second;
    const PanelViewModel full = buildPanelViewModel(at, {}, ticks.start + 1000 * second);
    ASSERT_EQ(ticks.durationLabel[k], full.entries[1].durationLabel) << k;
    ASSERT_EQ(ticks.earnings[k], full.entries[1].earnings) << k;
    ASSERT_EQ(ticks.todayHoursLabel[k], full.todayHoursLabel) << k;
    ASSERT_EQ(ticks.todayEarnings[k], full.todayEarnings) << k;
    ASSERT_EQ(ticks.weekHoursLabel[k], full.weekHoursLabel) << k;
    ASSERT_EQ(ticks.weekEarnings[k], full.weekEarnings) << k;
  }
  EXPECT_EQ(ticks.earnings[5], "$93.13");  // 3725 s at $90 an hour
  // 1801 s and 3720 s make 5521 s, or 92 min 1 s. At the last index the sum is 1801 + 3779 = 5580
  // s, exactly 93 min, so the label turns within the window although the row's own minute does
  // not.
  EXPECT_EQ(ticks.todayHoursLabel.front(), "1h 32m");
  EXPECT_EQ(ticks.todayHoursLabel.back(), "1h 33m") << "the day turns its minute mid-way";

  // Another day listed: the totals still tick (the week's), the row is not there.
  state.dayEntries = {other};
  // Another day is on view and "run" is not among its entries, so no row is added for the timer.
  state.selectedDay = 1;
  const PanelViewModel elsewhere = build();
  ASSERT_TRUE(elsewhere.ticks.has_value());
  EXPECT_FALSE(elsewhere.ticks->entryId.has_value());
  EXPECT_TRUE(elsewhere.ticks->earnings.empty());
  EXPECT_EQ(elsewhere.ticks->weekEarnings.size(), 60U);

  state.isRunning = false;
  EXPECT_FALSE(build().ticks.has_value());
}

}  // namespace
}  // namespace tallyden::testing
