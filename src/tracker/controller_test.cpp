/*
 * Drives the controller on a virtual clock against scripted fakes of the service, the sign-in
 * state, the host and the chime player, then checks what it keeps, calls, shows and pushes. A test
 * usually scripts the api fake, signs in so that the first load runs, acts through a typed method
 * or through dispatch as the page would, and advances the loop to let background work finish. The
 * clock starts at noon on Wednesday, March 4, so day 2 is today and the week begins on Monday,
 * March 2. Tests with a table put a fresh api fake and controller in place where one row's timer
 * or call record would spoil the next.
 */
#include "tracker/controller.h"

#include <gtest/gtest.h>

#include <set>

#include "runtime/log.h"
#include "tracker/controller_test_fixture.h"

namespace tallyden::testing {
namespace {

using Controller = ControllerFixture;

// The rate is what sets the two apart in the push tests: at 100 an hour the money moves by almost
// 3 cents a second, while Beta has no rate and so no money to move.
const ProjectOption kAcme = project("p1", "Acme", 100.0, "Northwind");
const ProjectOption kBeta = project("p2", "Beta");

// ---- Sign-in load

struct RunningCase {
  const char* name;
  Millis startOffset;  // from now
  // None leaves the start time as the one source of the elapsed seconds; a value of zero or more
  // wins over the start time, as the row with 600 shows.
  std::optional<std::int64_t> stored;
  // Whether the load is expected to send exactly one resetEntryStart for the entry.
  bool repaired;
  // Seconds expected both in the state and on the entry's row right after the load.
  std::int64_t shown;
};

// A start in the future or a negative stored value cannot give a sensible duration, so the entry
// is restarted on the service and counts from 0. The other two rows are left as they are: two
// hours since the start give 7200, and a continued entry shows its stored 600 although it began 72
// hours ago.
TEST_F(Controller, SignInLoadRestoresTheRunningTimer) {
  const RunningCase cases[] = {
      {"starts 10 minutes ahead", 10 * kMinute, std::nullopt, true, 0},
      {"negative stored seconds", -kHour, -5, true, 0},
      {"started 2 hours ago", -2 * kHour, std::nullopt, false, 7200},
      {"continued days ago with 600 s", -72 * kHour, 600, false, 600},
  };
  for (const RunningCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is replaced in place, which drops the calls, scripts and running ids of the row
    // before. The sign-in state goes back to signed out and loading, and a new controller follows
    // because mount is meant to run once per object.
    api = FakeTrackingApi(loop);
    auth.set(false, true);
    makeController();
    api.projects = {kAcme};
    api.runningEntry = entryOf("e1", kAcme, now() + c.startOffset, c.stored, /*running=*/true);
    // The service lists a running entry of today with its stored seconds.
    TrackedEntry listed = *api.runningEntry;
    // With 0 seconds in the list, a row showing 7200 or 600 can have got them from the timer
    // alone.
    listed.duration_seconds = 0;
    api.dayEntries = {listed};
    mountSignedIn();

    EXPECT_EQ(api.callsOf("resetEntryStart").size(), c.repaired ? 1U : 0U);
    const TrackerState& s = controller->state();
    EXPECT_TRUE(s.isRunning);
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.activeEntryId, "e1");
    EXPECT_EQ(s.elapsedSeconds, c.shown);
    const PanelViewModel vm = panel();
    ASSERT_EQ(vm.entries.size(), 1U);
    EXPECT_EQ(vm.entries[0].durationSeconds, c.shown);
    EXPECT_TRUE(vm.entries[0].isActive);
    // One more second shows that the restored timer really ticks and is not just a figure set
    // once.
    loop.advance(1000);
    EXPECT_EQ(controller->state().elapsedSeconds, c.shown + 1);
  }
}

// The tray's seconds change at the running entry's whole seconds, as the
// panel's figures do, not at the phase of whenever the timer was loaded.
TEST_F(Controller, TheTrayTicksAtTheEntrysWholeSeconds) {
  api.projects = {kAcme};
  // The entry has run for 60.3 s, so its next whole second is 700 ms away: 699 ms later the tray
  // still says 1:00, and 1 ms more makes it 1:01.
  api.runningEntry = entryOf("e1", kAcme, now() - kMinute - 300, std::nullopt, true);
  mountSignedIn();
  ASSERT_EQ(host.tooltips.back(), "Acme — 1:00");
  loop.advance(699);
  EXPECT_EQ(host.tooltips.back(), "Acme — 1:00");
  loop.advance(1);
  EXPECT_EQ(host.tooltips.back(), "Acme — 1:01");
  loop.advance(999);
  EXPECT_EQ(host.tooltips.back(), "Acme — 1:01");
  loop.advance(1);
  EXPECT_EQ(host.tooltips.back(), "Acme — 1:02");
  // A minute on, still one tick a second and none lost.
  const std::size_t before = host.tooltips.size();
  loop.advance(60'000);
  EXPECT_EQ(host.tooltips.back(), "Acme — 2:02");
  // Sixty new tooltips in sixty seconds: a tick that drifted would skip a figure, and one armed
  // twice would write more.
  EXPECT_EQ(host.tooltips.size() - before, 60U);
}

// A running entry can belong to a project that getProjects does not return. The timer must still
// have a project to show and to bill by, so its id, name, rate, client and billing flag are taken
// from the entry itself.
TEST_F(Controller, RunningEntryOfAnUnknownProjectGetsAProjectBuiltFromTheEntry) {
  const ProjectOption archived = project("p-gone", "Archived", 50.0, "Old client");
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", archived, now() - kMinute, std::nullopt, true);
  mountSignedIn();
  const std::optional<ProjectOption>& active = controller->state().activeProject;
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->id, "p-gone");
  EXPECT_EQ(active->name, "Archived");
  EXPECT_EQ(active->rate, 50.0);
  EXPECT_EQ(active->client_name, "Old client");
  EXPECT_TRUE(active->is_billable);
  EXPECT_EQ(host.tooltips.back(), "Archived \u2014 1:00");
}

// An unreadable start differs from one in the future: the timer runs from 0, but the service's
// value is left untouched. The entry also lacks a project name, which leaves the tooltip with
// nothing in front of the dash.
TEST_F(Controller, SparseOrUnreadableRunningEntryStillRunsAndIsLoggedOnce) {
  ScopedLogCapture log;
  TrackedEntry bare;
  bare.id = "e1";
  bare.start_time = "yesterday";
  api.runningEntry = bare;
  mountSignedIn();
  EXPECT_TRUE(controller->state().isRunning);
  EXPECT_EQ(controller->state().elapsedSeconds, 0);
  EXPECT_TRUE(api.callsOf("resetEntryStart").empty());  // no rewrite on a guess
  // Counts the whole log, so the bad time must be reported once and nothing else in the load may
  // complain about the sparse entry.
  EXPECT_EQ(log.texts().size(), 1U);
  EXPECT_TRUE(log.contains("unreadable start_time: yesterday"));
  EXPECT_EQ(host.tooltips.back(), " \u2014 0:00");  // a present but empty name
}

// With nothing running, the entry stopped last becomes the paused one, so that the tray can name
// it after a restart. Comparing the complete tooltip list also proves that no other text was
// written before it.
TEST_F(Controller, LastStoppedEntrySeedsThePausedEntryWhenItsProjectIsKnown) {
  api.projects = {kAcme};
  api.lastStoppedEntry = entryOf("e9", kAcme, now() - kHour, 1200);
  mountSignedIn();
  ASSERT_TRUE(controller->state().lastActiveEntry.has_value());
  EXPECT_EQ(controller->state().lastActiveEntry->id, "e9");
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_EQ(host.tooltips, std::vector<std::string>{"Acme \u2014 paused"});
}

TEST_F(Controller, LastStoppedEntryOfAnUnknownProjectIsNotSeeded) {
  api.projects = {kAcme};
  api.lastStoppedEntry = entryOf("e9", kBeta, now() - kHour, 1200);
  mountSignedIn();
  EXPECT_FALSE(controller->state().lastActiveEntry.has_value());
  EXPECT_TRUE(host.tooltips.empty());  // nothing changed: the host's own tooltip stays
}

// This read only supplies a convenience, so its failure is logged and the load still ends. A
// failed getRunningEntry is treated differently and keeps the panel loading.
TEST_F(Controller, FailedSeedIsLoggedAndLeavesThePausedEntry) {
  ScopedLogCapture log;
  api.failing.insert("getLastStoppedEntry");
  mountSignedIn();
  EXPECT_TRUE(log.contains("Failed to seed last-active entry: getLastStoppedEntry refused"));
  EXPECT_FALSE(controller->state().loading);
}

// Before mount the sign-in state is still loading; the session check then finds nothing stored and
// the sign-in page appears. An accepted sign-in replies with null and sets off the load by itself.
TEST_F(Controller, ScreenFollowsTheSignInState) {
  EXPECT_EQ(controller->viewState().screen, Screen::kLoading);
  controller->mount();
  loop.advance(0);
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
  EXPECT_FALSE(controller->viewState().panel.has_value());
  EXPECT_TRUE(api.calls.empty());  // nothing is read while signed out

  std::optional<ActionReply> reply;
  // signIn is the one action whose reply waits for its work, which is why the loop has to run
  // before the reply is looked at.
  controller->dispatch("signIn", nlohmann::json::array({"a@b.c", "secret"}),
                       [&](ActionReply r) { reply = std::move(r); });
  loop.advance(0);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_TRUE(reply->value.is_null());
  EXPECT_EQ(controller->viewState().screen, Screen::kPanel);
  EXPECT_EQ(api.callsOf("getProjects").size(), 1U);
  // The exact list proves that the sign-in reads today once, and not a second time through the day
  // selection.
  EXPECT_EQ(api.callsOf("getEntriesForDate"), std::vector<std::string>{"getEntriesForDate Mar 4"});
}

// The refusal text travels as the reply's value, since the action itself was valid and ran; the
// error field is for actions that were turned away.
TEST_F(Controller, RefusedSignInRepliesWithTheMessage) {
  controller->mount();
  loop.advance(0);
  auth.signInRefusal = "Invalid login credentials";
  std::optional<ActionReply> reply;
  controller->dispatch("signIn", nlohmann::json::array({"a@b.c", "wrong"}),
                       [&](ActionReply r) { reply = std::move(r); });
  loop.advance(0);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value, "Invalid login credentials");
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
}

// The running entry's answer arrives 1000 ms after the load began, when the session is already
// gone. The load carries the sign-in generation it was started for, so a late answer must not
// bring a timer into a signed-out panel. The projects must be empty as well, although their own
// read had no delay.
TEST_F(Controller, SignInLoadOfASessionThatEndedMeanwhileIsDropped) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kMinute, std::nullopt, true);
  api.delays["getRunningEntry"] = 1000;
  auth.sessionStored = true;
  controller->mount();
  loop.advance(0);
  run(auth.signOut());
  loop.advance(2000);
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_TRUE(controller->state().projects.empty());
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
}

TEST_F(Controller, PageReadyGetsTheCurrentStateAtOnce) {
  mountSignedIn();
  std::vector<nlohmann::ordered_json> pushes;
  controller->setStateListener(
      [&](const nlohmann::ordered_json& state) { pushes.push_back(state); });
  // Lets anything that setting the listener has scheduled go out first, so that the count below
  // belongs to pageReady alone.
  loop.advance(0);
  pushes.clear();
  std::optional<ActionReply> reply;
  controller->dispatch("pageReady", nlohmann::json::array(),
                       [&](ActionReply r) { reply = std::move(r); });
  // The loop has not run since the dispatch, so both the push and the reply must have been made
  // inside the call. A page that has just loaded has nothing to draw until then.
  ASSERT_EQ(pushes.size(), 1U);
  EXPECT_EQ(pushes[0]["screen"], "panel");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
}

// ---- Week and day selection, reloads

TEST_F(Controller, WeekNavigationStopsAtTheCurrentWeek) {
  // Offset 0 is the current week and the upper limit: a step forward from there must not even
  // cause a read. Two steps back and one forward give -2 + 1 = -1, the week of February 23, and
  // weekday 2 in it is February 25.
  mountSignedIn();
  const std::size_t reads = api.callsOf("getWeekHours").size();
  controller->onNextWeek();
  loop.advance(0);
  EXPECT_EQ(controller->state().weekOffset, 0);
  EXPECT_EQ(api.callsOf("getWeekHours").size(), reads);  // nothing changed, nothing read

  controller->onPrevWeek();
  controller->onPrevWeek();
  controller->onNextWeek();
  loop.advance(0);
  EXPECT_EQ(controller->state().weekOffset, -1);
  EXPECT_EQ(controller->state().selectedDay, 2);  // the weekday stays
  const PanelViewModel vm = panel();
  EXPECT_EQ(vm.weekLabel, "Feb 23 \u2013 Mar 1");
  EXPECT_EQ(vm.dateLabel, "Feb 25");
  EXPECT_FALSE(vm.isViewingToday);
  EXPECT_EQ(api.callsOf("getWeekHours").back(), "getWeekHours Feb 23");
}

// Two day clicks whose answers come back in the wrong order. Each reload holds the day generation
// it was started with, and an answer whose generation has been passed is thrown away.
TEST_F(Controller, StaleDayReloadIsDiscarded) {
  const Millis monday = weekStartOf(now());
  api.entriesByDay[addCalendarDays(monday, 1)] = {entryOf("tue", kAcme, monday + 24 * kHour, 60)};
  api.entriesByDay[addCalendarDays(monday, 3)] = {entryOf("thu", kAcme, monday + 72 * kHour, 60)};
  mountSignedIn();
  // Tuesday's answer takes 1000 ms and Thursday's 10 ms, so the older request answers last.
  // Without the generation check Tuesday's entry would replace Thursday's while Thursday is
  // selected.
  api.delays["getEntriesForDate"] = 1000;
  controller->onDayClick(1);
  api.delays["getEntriesForDate"] = 10;
  controller->onDayClick(3);
  loop.advance(2000);
  ASSERT_EQ(controller->state().dayEntries.size(), 1U);
  EXPECT_EQ(controller->state().dayEntries[0].id, "thu");
}

// The selection reloads and refreshDay log under different texts, so a log line tells which path
// failed. Both keep the figures read before: the 3600 s stay even though the week has changed.
TEST_F(Controller, ReloadFailuresAreLoggedAndKeepWhatIsShown) {
  api.weekSeconds = {3600, 0, 0, 0, 0, 0, 0};
  mountSignedIn();
  ScopedLogCapture log;
  api.failing = {"getEntriesForDate", "getWeekHours", "getWeekEarnings"};
  controller->onPrevWeek();
  loop.advance(0);
  EXPECT_TRUE(log.contains("Failed to load day entries: getEntriesForDate refused"));
  EXPECT_TRUE(log.contains("Failed to load week hours: getWeekHours refused"));
  EXPECT_TRUE(log.contains("Failed to load week earnings: getWeekEarnings refused"));
  EXPECT_EQ(controller->state().weekSeconds[0], 3600);

  log.clear();
  // Only the earnings get through this time. The three reads of a refresh stand on their own, so
  // 42 is stored although the other two fail.
  api.failing = {"getEntriesForDate", "getWeekHours"};
  api.weekEarnings = 42;
  run(controller->refreshDay());
  EXPECT_TRUE(log.contains("refreshDay entries failed: getEntriesForDate refused"));
  EXPECT_TRUE(log.contains("refreshDay week hours failed: getWeekHours refused"));
  EXPECT_FALSE(log.contains("refreshDay week earnings failed:"));
  EXPECT_EQ(controller->state().storedWeekEarnings, 42);
}

// Out of reach: what was read last stays, one notice says so, and it goes by
// itself once a try of its own (or any read) gets through.
TEST_F(Controller, UnreachableServiceKeepsTheLastDataWithOneNoticeUntilItAnswers) {
  api.projects = {kAcme};
  api.weekSeconds = {3600, 0, 0, 0, 0, 0, 0};
  api.dayEntries = {entryOf("e5", kAcme, now() - kHour, 600)};
  mountSignedIn();
  const ScopedLogCapture quiet;
  api.failing = {"getEntriesForDate", "getWeekHours", "getWeekEarnings", "getProjects",
                 "getClients"};
  // Three different ways of reading fail one after the other: a selection reload, the focus reload
  // and a full refresh. They must leave one shared notice and the data of the first load.
  controller->onDayClick(1);
  controller->onFocus();
  run(controller->refreshDay());
  EXPECT_EQ(controller->state().dayEntries.size(), 1U);
  EXPECT_EQ(controller->state().weekSeconds[0], 3600);
  EXPECT_EQ(controller->state().projects.size(), 1U);
  const PanelViewModel shown = panel();
  ASSERT_TRUE(shown.notice.has_value());
  EXPECT_EQ(shown.notice->kind, Notice::Kind::kOffline);
  // The offline notice offers no retry because the controller keeps trying by itself.
  EXPECT_FALSE(shown.notice->canRetry);
  EXPECT_EQ(shown.entries.size(), 1U);
  // 3600 s from the first load, shown as 3600 / 3600 = 1.0 hours.
  EXPECT_EQ(shown.days[0].hours, 1.0);

  api.failing.clear();
  api.weekSeconds = {7200, 0, 0, 0, 0, 0, 0};
  // Exactly kOfflineRetryMs. No action is sent here, so the 7200 s can only have come from the
  // controller's own new try.
  loop.advance(30'000);
  EXPECT_FALSE(panel().notice.has_value());
  EXPECT_EQ(controller->state().weekSeconds[0], 7200);
}

// While it is unknown whether an entry runs, showing a stopped timer would be a claim the
// controller cannot back. The panel therefore stays in its loading state, and the timed retry
// repeats the load until the running entry is known.
TEST_F(Controller, UnknownRunningEntryKeepsThePanelLoadingUntilTheServiceAnswers) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kHour, std::nullopt, true);
  api.failing = {"getRunningEntry"};
  const ScopedLogCapture quiet;
  mountSignedIn();
  EXPECT_TRUE(panel().loading);
  EXPECT_FALSE(controller->state().isRunning);
  ASSERT_TRUE(panel().notice.has_value());
  EXPECT_EQ(panel().notice->kind, Notice::Kind::kOffline);

  api.failing.clear();
  loop.advance(30'000);
  EXPECT_FALSE(panel().loading);
  EXPECT_EQ(controller->state().activeEntryId, "e1");
  EXPECT_FALSE(panel().notice.has_value());
}

// The lists may have changed elsewhere while the panel was out of focus. A failed read on focus
// keeps the lists of the last good one, hence still two projects at the end.
TEST_F(Controller, FocusReReadsProjectsAndClients) {
  mountSignedIn();
  api.projects = {kBeta, kAcme};
  api.clients = {{"c1", "Northwind"}};
  controller->onFocus();
  loop.advance(0);
  EXPECT_EQ(controller->state().projects.size(), 2U);
  EXPECT_EQ(controller->state().clients.size(), 1U);

  ScopedLogCapture log;
  api.failing = {"getProjects", "getClients"};
  controller->onFocus();
  loop.advance(0);
  EXPECT_TRUE(log.contains("focus refresh projects failed:"));
  EXPECT_TRUE(log.contains("focus refresh clients failed:"));
  EXPECT_EQ(controller->state().projects.size(), 2U);
}

// The selection is stored as a weekday index and not as "today", so midnight does not move it. The
// marks for today and past are worked out from the clock: Thursday, index 3, becomes today and the
// selected Wednesday becomes past.
TEST_F(Controller, SelectionStaysOnItsWeekdayAfterMidnight) {
  mountSignedIn();
  loop.advance(12 * kHour + 1000);  // Thursday 00:00:01
  EXPECT_EQ(controller->state().selectedDay, 2);
  const PanelViewModel vm = panel();
  EXPECT_FALSE(vm.isViewingToday);
  EXPECT_EQ(vm.dayLabel, "Wednesday");
  EXPECT_TRUE(vm.days[3].isToday);
  EXPECT_TRUE(vm.days[2].isPast);
}

// ---- Timer actions

TEST_F(Controller, StartShowsTheNewTimerAtOnceAndRefreshesTheDay) {
  api.projects = {kAcme};
  mountSignedIn();
  // Drops the calls of the sign-in load, so that the first recorded call is the start itself and
  // the day read counted below is the refresh.
  api.calls.clear();
  run(controller->startTimer(kAcme, false));
  EXPECT_EQ(api.calls.front(), "startEntry p1 Acme");
  EXPECT_EQ(api.callsOf("getEntriesForDate").size(), 1U);
  EXPECT_EQ(chimes.starts, 1);
  // The fake's day does not list the new entry: it is put in front until it does.
  const PanelViewModel vm = panel();
  ASSERT_EQ(vm.entries.size(), 1U);
  EXPECT_EQ(vm.entries[0].id, "new-1");
  EXPECT_TRUE(vm.entries[0].isActive);
  EXPECT_EQ(host.tooltips.back(), "Acme \u2014 0:00");
}

// The service must never hold two running entries, so the first one is stopped with its 120 s
// before the new one starts. It becomes the paused entry, and each half of the change plays its
// own chime once.
TEST_F(Controller, StartWhileRunningStopsTheFirstAndRemembersIt) {
  api.projects = {kAcme, kBeta};
  api.runningEntry = entryOf("e1", kAcme, now() - 2 * kMinute, std::nullopt, true);
  mountSignedIn();
  api.calls.clear();
  run(controller->startTimer(kBeta, false));
  ASSERT_GE(api.calls.size(), 2U);
  EXPECT_EQ(api.calls[0], "stopEntry e1 120");
  EXPECT_EQ(api.callsOf("startEntry"), std::vector<std::string>{"startEntry p2 Beta"});
  const TrackerState& s = controller->state();
  ASSERT_TRUE(s.lastActiveEntry.has_value());
  EXPECT_EQ(s.lastActiveEntry->id, "e1");
  EXPECT_EQ(s.activeProject->name, "Beta");
  EXPECT_EQ(chimes.stops, 1);
  EXPECT_EQ(chimes.starts, 1);
  EXPECT_EQ(host.tooltips.back(), "Beta \u2014 0:00");
}

// Three timer changes are asked for at once and run one after the other in that order. Each later
// one stops what the one before it started, after less than a whole second, which is why both
// stops write 0.
TEST_F(Controller, StartsPressedWhileOneIsUnderWayRunInTurn) {
  api.projects = {kAcme, kBeta};
  api.dayEntries = {entryOf("e5", kBeta, now() - kHour, 600)};
  mountSignedIn();
  api.delays["startEntry"] = 500;
  spawn(controller->startTimer(kAcme, false));
  spawn(controller->startTimer(kBeta, false));
  spawn(controller->onContinueHere("e5"));
  // The first start needs 500 ms, so at 400 ms it still holds the turn. A second startEntry here
  // would mean that the presses overlap.
  loop.advance(400);
  EXPECT_EQ(api.callsOf("startEntry").size(), 1U);  // the others wait their turn
  loop.advance(5000);
  EXPECT_EQ(api.callsOf("startEntry"),
            (std::vector<std::string>{"startEntry p1 Acme", "startEntry p2 Beta"}));
  EXPECT_EQ(api.callsOf("stopEntry"),
            (std::vector<std::string>{"stopEntry new-1 0", "stopEntry new-2 0"}));
  EXPECT_EQ(api.callsOf("continueEntry"), std::vector<std::string>{"continueEntry e5 600"});
  EXPECT_EQ(controller->state().activeEntryId, "e5");
  // The fake keeps its own set of running entries, so this checks the service's side and not just
  // what the controller believes.
  EXPECT_EQ(api.runningIds, std::set<std::string>{"e5"});
}

// Presses that overlap on a slow service: each runs after the one before has
// finished, and service and panel agree at the end on what runs.
TEST_F(Controller, OverlappingTimerPressesEndInOneConsistentState) {
  struct Press {
    // Milliseconds from the start of the row. The presses must be listed in rising order, as the
    // loop below advances by the difference from the one before.
    Millis at;
    // One of start, playPause, continue or delete.
    const char* action;
    const char* id;  // entry id, or project id for a start
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    std::optional<std::string> running;  // what runs at the end, on both sides
    // Expected number of stopEntry calls; one too many means that a late press stopped something
    // it was not aimed at.
    std::size_t stops;
  };
  // Every press names the entry that was on screen when it was made. A pause or delete of e1 that
  // gets its turn after a start must not touch new-1. In the second row the continue stops e1 and
  // the start stops e5, which makes two stops, while the pause of e1 adds none. A second pause
  // must not set e1 running again. Deleting the running entry needs no stop, so the fifth row has
  // none.
  const std::vector<Case> cases = {
      {"pause during a start", {{0, "start", "p2"}, {100, "playPause", "e1"}}, "new-1", 1},
      {"pause during a continue",
       {{0, "continue", "e5"}, {50, "playPause", "e1"}, {60, "start", "p2"}},
       "new-1",
       2},
      {"double pause", {{0, "playPause", "e1"}, {10, "playPause", "e1"}}, std::nullopt, 1},
      {"delete during a start", {{0, "start", "p2"}, {50, "delete", "e1"}}, "new-1", 1},
      {"pause of a running entry being deleted",
       {{0, "delete", "e1"}, {50, "playPause", "e1"}},
       std::nullopt,
       0},
      {"delete of an entry being continued",
       {{0, "continue", "e5"}, {100, "delete", "e5"}},
       std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api = FakeTrackingApi(loop);
    auth.set(false, true);
    makeController();
    api.projects = {kAcme, kBeta};
    api.runningEntry = entryOf("e1", kAcme, now() - kHour, std::nullopt, true);
    api.dayEntries = {entryOf("e5", kAcme, now() - 3 * kHour, 600)};
    mountSignedIn();
    // Set after the sign-in so that the load itself stays instant. The first service call of a row
    // takes at least 150 ms and the last press comes at 100 ms at the latest, so later presses
    // always meet an action under way.
    api.delays = {{"startEntry", 300},
                  {"stopEntry", 200},
                  {"continueEntry", 250},
                  {"deleteEntry", 150},
                  {"getEntriesForDate", 120}};
    Millis at = 0;
    for (const Press& p : c.presses) {
      // Moves on by the gap to the previous press: presses at 0, 50 and 60 advance the clock by 0,
      // 50 and 10 ms.
      loop.advance(p.at - at);
      at = p.at;
      const std::string action = p.action;
      if (action == "start") {
        spawn(controller->startTimer(p.id == std::string("p2") ? kBeta : kAcme, false));
      } else if (action == "playPause") {
        spawn(controller->onPlayPause(p.id));
      } else if (action == "continue") {
        spawn(controller->onContinueHere(p.id));
      } else {
        spawn(controller->onDeleteEntry(p.id));
      }
    }
    // Ample time for the longest chain of queued actions and their refreshes to finish.
    loop.advance(10'000);
    const TrackerState& s = controller->state();
    EXPECT_EQ(s.isRunning, c.running.has_value());
    EXPECT_EQ(s.activeEntryId, c.running);
    EXPECT_EQ(s.timerStart.has_value(), c.running.has_value());
    const std::set<std::string> onService =
        c.running ? std::set<std::string>{*c.running} : std::set<std::string>{};
    EXPECT_EQ(api.runningIds, onService);
    EXPECT_EQ(api.callsOf("stopEntry").size(), c.stops);
    // The third witness besides the state and the service: the row drawn as active must be the
    // same entry, or none when nothing runs.
    std::optional<std::string> shownActive;
    for (const EntryRowModel& row : panel().entries) {
      if (row.isActive) shownActive = row.id;
    }
    EXPECT_EQ(shownActive, c.running);
  }
}

// Here the service answers without an entry instead of throwing. The stop of e1 has already gone
// through by then, so the timer ends up stopped with e1 as the paused entry, and only the stop
// chime is heard.
TEST_F(Controller, FailedStartLeavesTheTimerStoppedWithoutAChime) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kBeta, now() - kMinute, std::nullopt, true);
  mountSignedIn();
  api.startReturnsNone = true;
  run(controller->startTimer(kAcme, false));
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_EQ(controller->state().lastActiveEntry->id, "e1");
  EXPECT_EQ(chimes.starts, 0);
  EXPECT_EQ(chimes.stops, 1);
  EXPECT_EQ(host.tooltips.back(), "Beta \u2014 paused");
}

// The entry began 72 hours ago but had 600 s when it was loaded, and 4800 s pass before the pause:
// 600 + 4800 = 5400 are written. Counting from its start time would add three days.
TEST_F(Controller, StopWritesTheTimersSecondsAlsoForAContinuedEntry) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - 72 * kHour, 600, true);
  mountSignedIn();
  loop.advance(4800 * Millis{1000});
  run(controller->onPlayPause("e1"));
  EXPECT_EQ(api.callsOf("stopEntry"), std::vector<std::string>{"stopEntry e1 5400"});
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_EQ(controller->state().lastActiveEntry->id, "e1");
  EXPECT_EQ(host.tooltips.back(), "Acme \u2014 paused");
}

// Continuing sets the timer's start back by the listed seconds, so that elapsed time is simply the
// clock minus that start: 1800 s at once and 1861 s after 61 more.
TEST_F(Controller, ContinueResumesFromTheListedSeconds) {
  api.projects = {kAcme};
  api.weekSeconds = {0, 0, 1800, 0, 0, 0, 0};
  api.dayEntries = {entryOf("e5", kAcme, now() - 3 * kHour, 1800)};
  mountSignedIn();
  // Holds the week's answer back, so that the checks below fall between the continue and the
  // re-read. In that gap the old week figure still contains the entry's 1800 s while the timer
  // shows them too; adding both would give an hour instead of 30 minutes.
  api.delays["getWeekHours"] = 500;
  run(controller->onPlayPause("e5"));
  EXPECT_EQ(api.callsOf("continueEntry"), std::vector<std::string>{"continueEntry e5 1800"});
  const TrackerState& s = controller->state();
  EXPECT_EQ(s.elapsedSeconds, 1800);
  EXPECT_EQ(s.baseSeconds, 0);  // the service no longer counts the entry's seconds
  EXPECT_EQ(*s.timerStart, now() - 1800 * Millis{1000});
  EXPECT_EQ(panel().weekTotalLabel, "30m");  // not twice while the week is re-read
  // The fake answers from its fields when the delay is over, so the read already under way returns
  // this empty week.
  api.weekSeconds = {};                      // the running entry has nothing stored
  loop.advance(61 * Millis{1000});
  EXPECT_EQ(controller->state().elapsedSeconds, 1861);
  EXPECT_EQ(panel().weekTotalLabel, "31m");
}

// What a restart reads back from the service gives the same timer, and the
// pause then writes the same seconds, as if the program had kept running.
TEST_F(Controller, ContinuedEntryRunsOnUnchangedAcrossARestart) {
  // Both runs must agree to the second: 1800 + 300 = 2100 after five minutes, and 2400 in the one
  // stop written after ten.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "kept running");
    api = FakeTrackingApi(loop);
    auth.set(false, true);
    makeController();
    api.projects = {kAcme};
    api.dayEntries = {entryOf("e5", kAcme, now() - 3 * kHour, 1800)};
    mountSignedIn();
    run(controller->onPlayPause("e5"));
    loop.advance(5 * kMinute);
    if (restart) {
      // Only the sign-in state and the controller start afresh. The api fake is kept on purpose,
      // as the new controller has nothing else to learn the running entry from.
      auth.set(false, true);
      makeController();
      mountSignedIn();
      EXPECT_TRUE(api.callsOf("resetEntryStart").empty());
    }
    EXPECT_TRUE(controller->state().isRunning);
    EXPECT_EQ(controller->state().elapsedSeconds, 1800 + 300);
    loop.advance(5 * kMinute);
    run(controller->onPlayPause("e5"));
    EXPECT_EQ(api.callsOf("stopEntry"), std::vector<std::string>{"stopEntry e5 2400"});
  }
}

TEST_F(Controller, ContinueOfAnEntryAcrossMidnightKeepsItsPartBeforeMidnight) {
  api.projects = {kAcme};
  // 22:00 yesterday to 01:30 today: 5400 s of it lie in today's list.
  TrackedEntry night = entryOf("e5", kAcme, now() - 14 * kHour, 12600);
  night.duration_seconds = 5400;
  api.dayEntries = {night};
  mountSignedIn();
  run(controller->onContinueHere("e5"));
  EXPECT_EQ(api.callsOf("continueEntry"), std::vector<std::string>{"continueEntry e5 12600"});
  EXPECT_EQ(controller->state().elapsedSeconds, 12600);
}

// Three ways to have no project to run under: one that is not in the list, an empty project id,
// and an entry that is not listed at all. In each case the action ends before any call, even a
// read.
TEST_F(Controller, ContinueOfAnEntryWithoutAKnownProjectDoesNothing) {
  api.projects = {kAcme};
  TrackedEntry orphan = entryOf("e5", kBeta, now() - kHour, 60);
  TrackedEntry bare = entryOf("e6", kAcme, now() - kHour, 60);
  bare.project_id.clear();
  api.dayEntries = {orphan, bare};
  mountSignedIn();
  api.calls.clear();
  run(controller->onContinueHere("e5"));
  run(controller->onContinueHere("e6"));
  run(controller->onContinueHere("missing"));
  EXPECT_TRUE(api.calls.empty());
  EXPECT_FALSE(controller->state().isRunning);
}

// The press comes from the Monday of last week. The fake lists e5 on any day without entries of
// its own, so it is still on screen there and can be started again as a new entry for today.
TEST_F(Controller, StartOnTodayMovesToTodayAndReadsToday) {
  api.projects = {kAcme};
  api.dayEntries = {entryOf("e5", kAcme, now() - 8 * (24 * kHour), 60)};
  mountSignedIn();
  controller->onPrevWeek();
  controller->onDayClick(0);
  loop.advance(0);
  api.calls.clear();
  run(controller->onStartOnToday("e5"));
  EXPECT_EQ(controller->state().weekOffset, 0);
  EXPECT_EQ(controller->state().selectedDay, 2);
  EXPECT_EQ(api.callsOf("startEntry"), std::vector<std::string>{"startEntry p1 Acme"});
  // The selection has to move before the refresh reads, or the day left behind would be read and
  // shown as today's. Each day read after the press must therefore be for March 4.
  for (const std::string& call : api.callsOf("getEntriesForDate")) {
    EXPECT_EQ(call, "getEntriesForDate Mar 4");
  }
  EXPECT_EQ(api.callsOf("getWeekHours").back(), "getWeekHours Mar 2");
}

// Without this the tray would go on naming an entry that no longer exists. With nothing running or
// paused, the tooltip falls back to the program's own name.
TEST_F(Controller, DeletingThePausedEntryForgetsIt) {
  api.projects = {kAcme};
  api.lastStoppedEntry = entryOf("e9", kAcme, now() - kHour, 1200);
  mountSignedIn();
  run(controller->onDeleteEntry("e9"));
  EXPECT_FALSE(controller->state().lastActiveEntry.has_value());
  EXPECT_EQ(host.tooltips.back(), "Tallyden");
  EXPECT_EQ(api.callsOf("deleteEntry"), std::vector<std::string>{"deleteEntry e9"});
  EXPECT_EQ(api.callsOf("getEntriesForDate").size(), 2U);  // the load, then the refresh
}

// There is no entry left to write a duration to, so the timer is just cleared, without a stop call
// and without the stop chime.
TEST_F(Controller, DeletingTheRunningEntryClearsTheTimerWithoutAStop) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kMinute, std::nullopt, true);
  mountSignedIn();
  run(controller->onDeleteEntry("e1"));
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_TRUE(api.callsOf("stopEntry").empty());
  EXPECT_EQ(chimes.stops, 0);
}

// ---- Changes the service did not take

TEST_F(Controller, FailedStopKeepsTheTimerRunningWithoutAChimeUntilRetried) {
  // A timer shown as stopped while the service still counts would be wrong on both sides. The
  // controller therefore gives up the timer only after the service has taken the stop, and until
  // then keeps it running, silent, with a notice that can be retried.
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kHour, std::nullopt, true);
  mountSignedIn();
  api.failing.insert("stopEntry");
  run(controller->onPlayPause("e1"));
  const TrackerState& s = controller->state();
  EXPECT_TRUE(s.isRunning);
  EXPECT_EQ(s.activeEntryId, "e1");
  EXPECT_EQ(chimes.stops, 0);
  EXPECT_EQ(host.tooltips.back(), "Acme \u2014 1:00:00");
  ASSERT_TRUE(panel().notice.has_value());
  EXPECT_EQ(panel().notice->kind, Notice::Kind::kError);
  EXPECT_TRUE(panel().notice->canRetry);
  const nlohmann::ordered_json pushed = toJson(controller->viewState());
  EXPECT_EQ(pushed["panel"]["notice"]["kind"], "error");
  EXPECT_EQ(pushed["panel"]["notice"]["canRetry"], true);

  // A start while the stop failed must not leave two entries running.
  run(controller->startTimer(kBeta, false));
  EXPECT_TRUE(api.callsOf("startEntry").empty());
  EXPECT_EQ(controller->state().activeEntryId, "e1");

  api.failing.clear();
  // Time passes before the retry to show that the stop is worked out anew: the hour has become
  // 3660 s, and the 3600 of the failed try is not sent again.
  loop.advance(60'000);
  std::optional<ActionReply> reply;
  controller->dispatch("onRetry", nlohmann::json::array(),
                       [&](ActionReply r) { reply = std::move(r); });
  loop.advance(0);
  ASSERT_TRUE(reply.has_value() && reply->ok);
  // The retry carries out the stop and ends there; the start of Beta that was turned away does not
  // follow.
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_EQ(chimes.stops, 1);
  EXPECT_EQ(api.callsOf("stopEntry").back(), "stopEntry e1 3660");
  EXPECT_FALSE(panel().notice.has_value());
}

// Each row lets one kind of write fail, checks that nothing pretends it worked, then retries and
// compares the two calls as text.
TEST_F(Controller, FailedWritesChangeNothingShownAndRetrySendsTheSameAgain) {
  struct Case {
    const char* name;
    const char* call;  // the api call that fails
    // The functions are built before the loop but reach the controller through the fixture, so
    // each acts on the one its row has just made.
    std::function<void()> act;
    std::function<void()> expectUnchanged;
  };
  // Continue and start on today first stop the running e1, and that stop succeeds. Their checks
  // thus ask only that e5 is not active or that nothing runs, not that e1 goes on. Edit and add
  // have no state of their own to compare.
  const std::vector<Case> cases = {
      {"delete of the running entry", "deleteEntry", [&] { run(controller->onDeleteEntry("e1")); },
       [&] { EXPECT_EQ(controller->state().activeEntryId, "e1"); }},
      {"edit", "updateEntry", [&] { run(controller->onEditDuration("e5", 2, 5)); }, [] {}},
      {"add", "addManualEntry",
       [&] {
         controller->onAdd("p1", 1, 30);
         loop.advance(0);
       },
       [] {}},
      {"continue", "continueEntry", [&] { run(controller->onContinueHere("e5")); },
       [&] { EXPECT_NE(controller->state().activeEntryId, "e5"); }},
      {"start on today", "startEntry", [&] { run(controller->onStartOnToday("e5")); },
       [&] { EXPECT_FALSE(controller->state().isRunning); }},
      {"create project", "createProject",
       [&] {
         ProjectDraft draft;
         draft.name = "Gamma";
         run(controller->onCreateProject(draft));
       },
       [&] { EXPECT_EQ(controller->state().projects.size(), 1U); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api = FakeTrackingApi(loop);
    auth.set(false, true);
    chimes = FakeChimePlayer();
    makeController();
    api.projects = {kAcme};
    api.runningEntry = entryOf("e1", kAcme, now() - kHour, std::nullopt, true);
    // The running entry is listed too, because a failed delete looks whether its entry still
    // exists. If e1 were missing from its day, the delete would count as done and show no notice.
    api.dayEntries = {entryOf("e5", kAcme, now() - 3 * kHour, 600), *api.runningEntry};
    mountSignedIn();
    api.failing.insert(c.call);
    const ScopedLogCapture quiet;
    c.act();
    // onAdd returns before its write is answered, so the loop has to turn before the notice can be
    // checked.
    loop.advance(0);
    c.expectUnchanged();
    EXPECT_EQ(chimes.starts, 0);
    ASSERT_TRUE(panel().notice.has_value());
    EXPECT_TRUE(panel().notice->canRetry);
    const std::vector<std::string> first = api.callsOf(c.call);
    ASSERT_EQ(first.size(), 1U);

    api.failing.clear();
    controller->dispatch("onRetry", nlohmann::json::array(), nullptr);
    loop.advance(0);
    const std::vector<std::string> again = api.callsOf(c.call);
    ASSERT_EQ(again.size(), 2U);
    EXPECT_EQ(again[1], again[0]);  // what was typed, sent again as it was
    EXPECT_FALSE(panel().notice.has_value());
    // An insert is sent again with the same new row's id, so that a first try
    // that did reach the service (its answer lost) is found, not made twice.
    std::vector<std::string> ids;
    for (const std::string& line : api.rowIds) {
      if (line.starts_with(std::string(c.call) + " ")) ids.push_back(line);
    }
    // Empty for delete, edit and continue, which make no new row and so record no id.
    if (!ids.empty()) {
      ASSERT_EQ(ids.size(), 2U);
      EXPECT_EQ(ids[1], ids[0]);
      // A recorded line is the call's name, a space and a 36-character id: for startEntry, 10 + 1
      // + 36 = 47 characters.
      EXPECT_EQ(ids[0].size(), std::string(c.call).size() + 1 + 36) << ids[0];
    }
  }
}

// The answer to a delete was lost, and the retry finds nothing to delete: the
// entry is gone from its day, as asked, and nothing is left to retry.
TEST_F(Controller, ADeleteThatFindsItsEntryGoneIsDone) {
  api.projects = {kAcme};
  api.dayEntries = {entryOf("e5", kAcme, now() - 3 * kHour, 600)};
  mountSignedIn();
  api.failing.insert("deleteEntry");
  // Emptied after the load, so the controller still lists e5 when the delete is pressed, while the
  // fresh read after the failure no longer finds it.
  api.dayEntries.clear();
  const ScopedLogCapture quiet;
  run(controller->onDeleteEntry("e5"));
  loop.advance(0);
  EXPECT_FALSE(panel().notice.has_value());
  EXPECT_TRUE(controller->state().dayEntries.empty());
}

// The two adds are alike in everything but their ids. If they shared one, the second could be
// taken for a repeat of the first and be lost; the id may be reused for a retry only.
TEST_F(Controller, EachNewEntryOrProjectGetsAnIdOfItsOwn) {
  api.projects = {kAcme};
  mountSignedIn();
  controller->onAdd("p1", 0, 30);
  controller->onAdd("p1", 0, 30);
  ProjectDraft draft;
  draft.name = "Gamma";
  run(controller->onCreateProject(draft));
  loop.advance(0);
  ASSERT_EQ(api.rowIds.size(), 4U);  // two adds, the project and its timer
  const std::set<std::string> ids(api.rowIds.begin(), api.rowIds.end());
  EXPECT_EQ(ids.size(), 4U);
}

// Dismissing drops the stored retry along with the text, so a retry that arrives afterwards must
// not send the add a second time.
TEST_F(Controller, NoticeCanBeDismissed) {
  api.projects = {kAcme};
  mountSignedIn();
  api.failing.insert("addManualEntry");
  controller->onAdd("p1", 0, 30);
  loop.advance(0);
  ASSERT_TRUE(panel().notice.has_value());
  controller->dispatch("onDismissNotice", nlohmann::json::array(), nullptr);
  loop.advance(0);
  EXPECT_FALSE(panel().notice.has_value());
  // Nothing is left to send again.
  controller->dispatch("onRetry", nlohmann::json::array(), nullptr);
  loop.advance(0);
  EXPECT_EQ(api.callsOf("addManualEntry").size(), 1U);
}

// A manual entry goes to the selected day and not to today, here Monday, March 2, and the refresh
// reads that same day. Hours and minutes become seconds: 1 h 30 min is 5400 and 2 h 5 min is 7500.
TEST_F(Controller, AddAndEditWriteSecondsThenRefresh) {
  api.projects = {kAcme};
  mountSignedIn();
  controller->onDayClick(0);
  loop.advance(0);
  api.calls.clear();
  controller->onAdd("p1", 1, 30);
  loop.advance(0);
  ASSERT_FALSE(api.calls.empty());
  EXPECT_EQ(api.calls[0], "addManualEntry p1 Acme Mar 2 5400");
  EXPECT_EQ(api.callsOf("getEntriesForDate"), std::vector<std::string>{"getEntriesForDate Mar 2"});
  controller->onAdd("unknown", 0, 5);
  loop.advance(0);
  // A project id that is not in the list is still sent, but with no name to use as the
  // description, hence the two spaces in a row.
  EXPECT_EQ(api.callsOf("addManualEntry").back(), "addManualEntry unknown  Mar 2 300");

  api.calls.clear();
  run(controller->onEditDuration("e1", 2, 5));
  EXPECT_EQ(api.calls[0], R"(updateEntry e1 {"duration_seconds":7500})");
  EXPECT_EQ(api.callsOf("getWeekHours").size(), 1U);
}

// Only the number at the start of the rate counts, so " 85.5 per hour" gives 85.5. Empty texts
// become null instead of zero or an empty string, which would be stored as real values.
TEST_F(Controller, CreateProjectReadsLeadingNumbersAndStartsItsTimer) {
  mountSignedIn();
  api.projects = {kAcme};
  ProjectDraft draft{.name = "Gamma",
                     .clientId = "",
                     .billable = true,
                     .rate = " 85.5 per hour",
                     .budgetHours = "",
                     .dueDate = "",
                     .priority = "P3",
                     .progress = "not_started",
                     .color = "#10b981",
                     .notes = ""};
  run(controller->onCreateProject(draft));
  ASSERT_TRUE(api.lastProjectInput.has_value());
  EXPECT_EQ(api.lastProjectInput->rate, 85.5);
  EXPECT_FALSE(api.lastProjectInput->budget_hours.has_value());
  EXPECT_FALSE(api.lastProjectInput->due_date.has_value());
  EXPECT_FALSE(api.lastProjectInput->notes.has_value());
  EXPECT_EQ(controller->state().projects.front().name, "Gamma");
  EXPECT_EQ(controller->state().activeProject->name, "Gamma");
  EXPECT_EQ(api.callsOf("startEntry").size(), 1U);

  // When the service answers without a project there is nothing to list and nothing to time: Gamma
  // stays in front and the count of starts stays at one.
  api.createReturnsNone = true;
  draft.name = "Delta";
  run(controller->onCreateProject(draft));
  EXPECT_EQ(controller->state().projects.front().name, "Gamma");
  EXPECT_EQ(api.callsOf("startEntry").size(), 1U);
}

// An unfinished exponent is left out, so "2e" is 2, while a trailing point is accepted. A lone
// sign and the word Infinity hold no digits to read, and 1e999 is beyond the range of a double, so
// these give none.
TEST(LeadingDecimal, ReadsTheNumberAtTheStart) {
  EXPECT_EQ(leadingDecimal("12.5x"), 12.5);
  EXPECT_EQ(leadingDecimal("  -3"), -3.0);
  EXPECT_EQ(leadingDecimal(".5"), 0.5);
  EXPECT_EQ(leadingDecimal("1e3"), 1000.0);
  EXPECT_EQ(leadingDecimal("2e"), 2.0);
  EXPECT_EQ(leadingDecimal("7."), 7.0);
  EXPECT_FALSE(leadingDecimal("").has_value());
  EXPECT_FALSE(leadingDecimal("abc").has_value());
  EXPECT_FALSE(leadingDecimal("-").has_value());
  EXPECT_FALSE(leadingDecimal("Infinity").has_value());
  EXPECT_FALSE(leadingDecimal("1e999").has_value());
}

// A typed "85.5" is 85.5 also where the C library writes decimals with a
// comma (it read as 85 there).
TEST(LeadingDecimal, ReadsADecimalPointWhateverTheLocale) {
  const ScopedCommaDecimalLocale comma;
  // Whether such a locale is installed depends on the machine, so its absence skips the test
  // instead of failing it.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  EXPECT_EQ(leadingDecimal("85.5"), 85.5);
  EXPECT_EQ(leadingDecimal("+2.25 h"), 2.25);
  EXPECT_EQ(leadingDecimal("85,5"), 85.0);  // the comma is not the number's
  ProjectDraft draft;
  draft.name = "Gamma";
  draft.rate = "85.5";
  draft.budgetHours = "12.5";
  const NewProject input = projectInputFrom(draft);
  EXPECT_EQ(input.rate, 85.5);
  EXPECT_EQ(input.budget_hours, 12.5);
}

// A pause would remember e1, but signing out also forgets the paused entry, so nothing of this
// account is left in the state or in the tray for the next one to sign in.
TEST_F(Controller, SignOutStopsTheTimerAndForgetsThePausedEntry) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kMinute, std::nullopt, true);
  mountSignedIn();
  run(controller->onSignOut());
  EXPECT_EQ(api.callsOf("stopEntry"), std::vector<std::string>{"stopEntry e1 60"});
  EXPECT_FALSE(controller->state().lastActiveEntry.has_value());
  EXPECT_EQ(auth.signOutCalls, 1);
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
  EXPECT_EQ(host.tooltips.back(), "Tallyden");
}

// Signing out with the entry still running on the service would let it count on unseen, so the
// first press is held back with a warning. The next press goes ahead, provided the warning is
// still standing.
TEST_F(Controller, SignOutThatCannotStopTheTimerSaysSoAndGoesOnAtTheSecondPress) {
  api.projects = {kAcme};
  api.runningEntry = entryOf("e1", kAcme, now() - kHour, std::nullopt, true);
  mountSignedIn();
  api.failing.insert("stopEntry");
  const ScopedLogCapture quiet;
  const auto signOut = [&] {
    controller->dispatch("onSignOut", nlohmann::json::array(), nullptr);
    loop.advance(0);
  };
  signOut();
  EXPECT_EQ(auth.signOutCalls, 0);
  EXPECT_EQ(controller->viewState().screen, Screen::kPanel);
  EXPECT_TRUE(controller->state().isRunning);
  ASSERT_TRUE(panel().notice.has_value());
  EXPECT_NE(panel().notice->text.find("Sign out again"), std::string::npos);

  // Dismissed, the next press tries the stop again first.
  controller->dispatch("onDismissNotice", nlohmann::json::array(), nullptr);
  signOut();
  EXPECT_EQ(auth.signOutCalls, 0);
  EXPECT_EQ(api.callsOf("stopEntry").size(), 2U);

  signOut();  // confirmed
  EXPECT_EQ(auth.signOutCalls, 1);
  // Still two: the confirmed press does not try the stop again but drops the timer and signs out.
  // The service never took a stop, so no chime is played either.
  EXPECT_EQ(api.callsOf("stopEntry").size(), 2U);
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
  EXPECT_FALSE(controller->state().isRunning);
  EXPECT_EQ(chimes.stops, 0);
}

// The preference is looked up when a chime is due, so a change made directly in the store takes
// effect at the next start. Switching sound on through the page plays the start chime as a sample;
// switching it off is silent.
TEST_F(Controller, ChimesFollowTheSoundPreference) {
  api.projects = {kAcme};
  mountSignedIn();
  preferences.setSoundEnabled(false);
  run(controller->startTimer(kAcme, false));
  run(controller->stopTimer(false));
  EXPECT_EQ(chimes.starts + chimes.stops, 0);

  controller->dispatch("setSoundEnabled", nlohmann::json::array({true}), {});
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_EQ(chimes.starts, 1);  // the sample
  controller->dispatch("setSoundEnabled", nlohmann::json::array({false}), {});
  EXPECT_EQ(chimes.starts, 1);
}

// A toggle carries no value. It flips what is stored at that moment, so two presses made before
// the page has been redrawn cancel out instead of setting the same value twice.
TEST_F(Controller, SwitchTogglesFlipTheStoredValueAndChimeOncePerSwitchOn) {
  mountSignedIn();
  using json = nlohmann::json;
  const auto act = [&](const char* name, const json& args = json::array()) {
    std::optional<ActionReply> reply;
    controller->dispatch(name, args, [&](ActionReply r) { reply = std::move(r); });
    loop.advance(0);
    // A failed ASSERT leaves only this function, not the test, so later checks still run after it.
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok) << reply->error;
  };
  preferences.setSoundEnabled(false);
  // Two quick presses made against the same pushed state: each one counts.
  act("toggleSoundEnabled");
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_EQ(chimes.starts, 1);
  act("toggleSoundEnabled");
  EXPECT_FALSE(preferences.soundEnabled());
  EXPECT_EQ(chimes.starts, 1);
  act("toggleSoundEnabled");
  EXPECT_EQ(chimes.starts, 2);
  // Setting what is already set is no switch-on: no second sample.
  act("setSoundEnabled", json::array({true}));
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_EQ(chimes.starts, 2);

  struct Case {
    const char* action;
    // Pointer to the getter that belongs to the action, so one loop can check both switches.
    bool (PreferencesStore::*read)() const;
  };
  for (const Case& c : {Case{"toggleShowEarnings", &PreferencesStore::showEarnings},
                        Case{"toggleLaunchAtLogin", &PreferencesStore::launchAtLogin}}) {
    SCOPED_TRACE(c.action);
    // Compared with the value found and not with a fixed one, so the test does not depend on the
    // stores' defaults.
    const bool before = (preferences.*c.read)();
    act(c.action);
    EXPECT_NE((preferences.*c.read)(), before);
    act(c.action);
    EXPECT_EQ((preferences.*c.read)(), before);
  }
  EXPECT_EQ(chimes.starts, 2);
  EXPECT_EQ(chimes.stops, 0);

  // The view state follows the stored values.
  act("toggleShowEarnings");
  EXPECT_EQ(controller->viewState().showEarnings, preferences.showEarnings());
}

// ---- Idle prompt answers

TEST_F(Controller, IdleAnswersActOnTheTimer) {
  struct Case {
    const char* choice;
    // Length of the idle period that is marked before the answer is given.
    std::int64_t idleSeconds;
    std::int64_t elapsed;
    bool running;
    std::int64_t shown;
    // The one stopEntry call expected, or null where the timer is to run on.
    const char* stopCall;
  };
  // Keep leaves 3000 s alone. Discard takes off the idle time, 3000 - 900 = 2100, but never goes
  // below zero, so 600 - 900 gives 0. Stop writes the shortened 2100 and ends the timer.
  const Case cases[] = {
      {"keep", 900, 3000, true, 3000, nullptr},
      {"discard", 900, 3000, true, 2100, nullptr},
      {"discard", 900, 600, true, 0, nullptr},
      {"stop", 900, 3000, false, 0, "stopEntry e1 2100"},
  };
  api.projects = {kAcme};
  mountSignedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + " " + std::to_string(c.elapsed));
    api.calls.clear();
    // The entry is given the row's seconds and read into the list first, because continuing takes
    // the starting figure from the listed entry.
    api.dayEntries = {entryOf("e1", kAcme, now() - c.elapsed * 1000, c.elapsed)};
    run(controller->refreshDay());
    run(controller->onContinueHere("e1"));
    ASSERT_EQ(controller->state().elapsedSeconds, c.elapsed);
    idle.markIdle(c.idleSeconds);
    // One controller serves the whole table, so the chimes are counted from here and not from
    // zero.
    const int stopsBefore = chimes.stops;
    if (std::string(c.choice) == "keep") controller->onIdleKeep();
    if (std::string(c.choice) == "discard") controller->onIdleDiscard();
    if (std::string(c.choice) == "stop") run(controller->onIdleStop());
    EXPECT_FALSE(idle.idleDetected());
    EXPECT_EQ(controller->state().isRunning, c.running);
    EXPECT_EQ(controller->state().elapsedSeconds, c.shown);
    if (c.stopCall != nullptr) {
      EXPECT_EQ(api.callsOf("stopEntry"), std::vector<std::string>{c.stopCall});
      EXPECT_EQ(chimes.stops, stopsBefore + 1);
      // Unlike a pause, the idle stop does not remember the entry as paused.
      EXPECT_FALSE(controller->state().lastActiveEntry.has_value());
    } else {
      EXPECT_EQ(controller->state().baseSeconds, 0);  // a running entry has nothing stored
      loop.advance(1000);
      EXPECT_EQ(controller->state().elapsedSeconds, c.shown + 1);  // runs on
      // Stopping remembers e1 as the paused entry and deleting it forgets it again. Without this
      // clean-up, the check in the stop row that nothing is remembered would see what an earlier
      // row left behind.
      run(controller->stopTimer(true));
      controller->dispatch("onDeleteEntry", nlohmann::json::array({"e1"}), {});
      loop.advance(0);
    }
  }
}

// An idle answer that was asked for while the timer ran arrives 5 s later, after the stop, and
// still raises the prompt. Answering it with stop then has no entry to write to: it clears the
// prompt, plays the stop chime and reads the day once.
TEST_F(Controller, IdlePeriodRecordedAfterTheTimerStoppedOnlyClears) {
  api.projects = {kAcme};
  idle.setThreshold(10);
  // 900 s are 15 minutes, above the threshold of 10, so the late answer counts as idle.
  host.idleSeconds = 900;
  host.idleDelay = 5000;
  mountSignedIn();
  run(controller->startTimer(kAcme, true));  // polls at once; the answer takes 5 s
  run(controller->stopTimer(true));
  loop.advance(5000);
  EXPECT_TRUE(idle.idleDetected());  // the late poll still marks
  api.calls.clear();
  const int stops = chimes.stops;
  run(controller->onIdleStop());
  EXPECT_FALSE(idle.idleDetected());
  EXPECT_TRUE(api.callsOf("stopEntry").empty());
  EXPECT_EQ(chimes.stops, stops + 1);
  EXPECT_EQ(api.callsOf("getEntriesForDate").size(), 1U);
}

// Starting a timer asks at once and then every 10 s: the first call plus those at 10, 20 and 30 s
// make 4. Before the start and after the stop the host is left alone.
TEST_F(Controller, IdlePollingRunsOnlyWhileATimerRuns) {
  api.projects = {kAcme};
  host.idleSeconds = 5;
  mountSignedIn();
  loop.advance(60'000);
  EXPECT_EQ(host.idleCalls, 0);
  run(controller->startTimer(kAcme, true));
  EXPECT_EQ(host.idleCalls, 1);  // at once
  loop.advance(30'000);
  EXPECT_EQ(host.idleCalls, 4);
  run(controller->stopTimer(true));
  loop.advance(60'000);
  EXPECT_EQ(host.idleCalls, 4);
}

// 629 s are 10.48 minutes and show as 10; 630 s are exactly 10.5 and show as 11.
TEST_F(Controller, IdleMinutesReachThePanelRoundedHalfUp) {
  mountSignedIn();
  EXPECT_FALSE(panel().idleMinutes.has_value());
  idle.markIdle(629);
  EXPECT_EQ(panel().idleMinutes, 10);
  idle.markIdle(630);
  EXPECT_EQ(panel().idleMinutes, 11);
  EXPECT_TRUE(panel().idleDetected);
}

// ---- Page actions

TEST_F(Controller, ActionsWithBadArgumentsAreRefusedAndChangeNothing) {
  // The page's messages are checked in full before any action starts. Values are not converted, so
  // 1.5 and the text "2" are no days, and a name made of blanks counts as empty.
  api.projects = {kAcme};
  mountSignedIn();
  using json = nlohmann::json;
  struct Case {
    const char* action;
    json args;
    // A part of the expected error text; most rows name the argument or the permitted range
    // instead of the full message.
    const char* error;
  };
  const Case cases[] = {
      {"onDayClick", json::array(), "onDayClick: expects 1 argument, got 0"},
      {"onDayClick", json::array({7}), "argument 1 (day) must be a whole number from 0 to 6"},
      {"onDayClick", json::array({1.5}), "must be a whole number"},
      {"onDayClick", json::array({"2"}), "must be a whole number"},
      {"onPlayPause", json::array({12}), "onPlayPause: argument 1 (entryId) must be text"},
      {"onPlayPause", json::array({""}), "must not be empty"},
      {"onAdd", json::array({"p1", 1}), "expects 3 arguments, got 2"},
      {"onAdd", json::array({"p1", -1, 0}), "argument 2 (hours)"},
      {"onAdd", json::array({"p1", 1, 60}),
       "argument 3 (minutes) must be a whole number from 0 to 59"},
      {"onEditDuration", json::array({"e1", nullptr, 0}), "argument 2 (hours)"},
      {"setThreshold", json::array({0}), "from 1 to 120"},
      {"setThreshold", json::array({121}), "from 1 to 120"},
      {"setSoundEnabled", json::array({"yes"}), "must be true or false"},
      {"onCreateProject", json::array({json::object()}), "draft.name must be text"},
      {"onCreateProject",
       json::array({json{{"name", "  "},
                         {"clientId", ""},
                         {"billable", true},
                         {"rate", ""},
                         {"budgetHours", ""},
                         {"dueDate", ""},
                         {"priority", "P3"},
                         {"progress", "not_started"},
                         {"color", "#fff"},
                         {"notes", ""}}}),
       "draft.name must not be empty"},
      {"onCreateProject",
       json::array({json{{"name", "X"},
                         {"clientId", ""},
                         {"billable", true},
                         {"rate", ""},
                         {"budgetHours", ""},
                         {"dueDate", "next week"},
                         {"priority", "P3"},
                         {"progress", "not_started"},
                         {"color", "#fff"},
                         {"notes", ""}}}),
       "draft.dueDate must be a date"},
      {"onIdleKeep", json::object(), "arguments must be a list"},
      {"onSignOut", json::array({1}), "onSignOut: expects 0 arguments, got 1"},
      {"setLaunchAtLogin", json::array(), "setLaunchAtLogin: expects 1 argument, got 0"},
      {"toggleSoundEnabled", json::array({true}), "toggleSoundEnabled: expects 0 arguments, got 1"},
      {"dropTables", json::array(), "unknown action \"dropTables\""},
  };
  // Taken as text, so a change in any field the page is given would show up. The clock does not
  // move during the loop, so time alone cannot alter it.
  const std::string before = controller->viewStateJson();
  const std::size_t callsBefore = api.calls.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ScopedLogCapture log;
    std::optional<ActionReply> reply;
    controller->dispatch(c.action, c.args, [&](ActionReply r) { reply = std::move(r); });
    loop.advance(0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_NE(reply->error.find(c.error), std::string::npos) << reply->error;
    EXPECT_TRUE(log.contains("action refused:"));
  }
  EXPECT_EQ(controller->viewStateJson(), before);
  EXPECT_EQ(api.calls.size(), callsBefore);
  // Neither 0 nor 121, each one step outside the permitted range, may have reached the idle store.
  EXPECT_EQ(idle.thresholdMinutes(), 10);
}

// The counterpart of the refusals: valid messages in their JSON form, followed through to the
// state, the stores, the host or the service.
TEST_F(Controller, ActionsReachTheirEffects) {
  api.projects = {kAcme};
  api.dayEntries = {entryOf("e5", kAcme, now() - kHour, 600)};
  mountSignedIn();
  using json = nlohmann::json;
  const auto act = [&](const char* name, const json& args) {
    std::optional<ActionReply> reply;
    controller->dispatch(name, args, [&](ActionReply r) { reply = std::move(r); });
    loop.advance(0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok) << reply->error;
  };
  act("onPlayPause", json::array({"e5"}));
  EXPECT_EQ(controller->state().activeEntryId, "e5");
  // The same message as before, but the entry now runs, so this press pauses it.
  act("onPlayPause", json::array({"e5"}));
  EXPECT_FALSE(controller->state().isRunning);
  // Friday is still to come on this Wednesday, and a future day may be selected all the same.
  act("onDayClick", json::array({4}));
  EXPECT_EQ(controller->state().selectedDay, 4);
  act("onPrevWeek", json::array());
  EXPECT_EQ(controller->state().weekOffset, -1);
  act("toggleTheme", json::array());
  EXPECT_EQ(controller->viewState().mode, "dark");
  act("setShowEarnings", json::array({false}));
  act("setLaunchAtLogin", json::array({true}));
  act("setThreshold", json::array({45}));
  EXPECT_EQ(idle.thresholdMinutes(), 45);
  const ViewState view = controller->viewState();
  EXPECT_FALSE(view.showEarnings);
  EXPECT_TRUE(view.launchAtLogin);
  EXPECT_EQ(view.thresholdMinutes, 45);
  EXPECT_TRUE(view.idleDetectionAvailable);
  // A desktop that tells no idle time: the settings card is told so.
  host.idleAvailable = false;
  // The host sends no notice of the change, so the view state has to ask it each time it is built.
  EXPECT_EQ(toJson(controller->viewState())["idleDetectionAvailable"], false);
  host.idleAvailable = true;
  act("onOpenWebApp", json::array());
  // The page sends no address of its own; it is put together from the base address given at
  // construction and the sign-in path.
  EXPECT_EQ(host.commands.back(), "open_url https://app.example.test/login");
  act("onCreateProject", json::array({json{{"name", "Gamma"},
                                           {"clientId", "c1"},
                                           {"billable", false},
                                           {"rate", "90"},
                                           {"budgetHours", "12.5"},
                                           {"dueDate", "2026-04-01"},
                                           {"priority", "P3"},
                                           {"progress", "in_progress"},
                                           {"color", "#10b981"},
                                           {"notes", "Kick-off"}}}));
  ASSERT_TRUE(api.lastProjectInput.has_value());
  EXPECT_EQ(api.lastProjectInput->client_id, "c1");
  EXPECT_EQ(api.lastProjectInput->budget_hours, 12.5);
  EXPECT_EQ(api.lastProjectInput->due_date, "2026-04-01");
  EXPECT_EQ(api.lastProjectInput->notes, "Kick-off");
  EXPECT_EQ(controller->state().activeProject->name, "Gamma");
  // Comes last because it ends the session the earlier actions need. Creating Gamma has started
  // its timer, which is stopped on the way out.
  act("onSignOut", json::array());
  EXPECT_EQ(controller->viewState().screen, Screen::kSignIn);
}

// ---- Pushes

TEST_F(Controller, PushesAreCoalescedAndHeldWhileThePanelIsHidden) {
  api.projects = {kAcme};
  mountSignedIn();
  std::vector<nlohmann::ordered_json> pushes;
  controller->setStateListener(
      [&](const nlohmann::ordered_json& state) { pushes.push_back(state); });
  loop.advance(0);
  pushes.clear();
  // Three changes with no loop turn between them are to reach the page as one state, the final
  // one.
  controller->onDayClick(0);
  controller->onDayClick(1);
  controller->onPrevWeek();
  loop.run_pending();
  EXPECT_EQ(pushes.size(), 1U);

  run(controller->startTimer(kAcme, true));
  controller->setPanelVisible(false);
  pushes.clear();
  // The timer counts on while hidden, but each of these five ticks would cost a state that nobody
  // sees.
  loop.advance(5000);
  EXPECT_TRUE(pushes.empty());  // ticks go on, nothing is sent
  controller->setPanelVisible(true);
  // Sent from within setPanelVisible, without waiting for the loop, so that the window does not
  // open on a picture 5 s old.
  ASSERT_EQ(pushes.size(), 1U);
  EXPECT_EQ(pushes[0]["panel"]["weekTotalLabel"], "0m");
}

TEST_F(Controller, TicksReachThePageOnlyWhenWhatItDrawsChanges) {
  api.projects = {kAcme, kBeta};
  mountSignedIn();
  std::vector<nlohmann::ordered_json> pushes;
  controller->setStateListener(
      [&](const nlohmann::ordered_json& state) { pushes.push_back(state); });
  // Beta first, as it has no rate: this leaves the whole minutes of the figures as the one reason
  // for a tick to be pushed.
  run(controller->startTimer(kBeta, true));
  loop.advance(0);
  pushes.clear();
  // Without a rate nothing on screen moves within a minute but the figures'
  // minutes: the row's (at 60 s) and maybe the day's (rounded).
  loop.advance(60'000);
  ASSERT_GE(pushes.size(), 1U);
  EXPECT_LE(pushes.size(), 2U);
  EXPECT_EQ(pushes.back()["panel"]["entries"][0]["durationLabel"], "1m");
  EXPECT_EQ(pushes.back()["panel"]["entries"][0]["durationSeconds"], 60)
      << "the seconds ride along";
  EXPECT_EQ(host.tooltips.back(), "Beta \u2014 1:00") << "the tray follows every second";

  // With a rate the money moves every second, but the page counts it from the
  // ticks: one push a minute, each covering the minute it starts.
  run(controller->startTimer(kAcme, true));
  loop.advance(0);
  pushes.clear();
  // Two and a half minutes cross the minute twice, at 60 s and at 120 s. The last 30 s need no
  // push, because the second one already holds the amounts up to the next minute.
  loop.advance(150'000);
  ASSERT_EQ(pushes.size(), 2U);
  for (const auto& push : pushes) {
    const auto& ticks = push["panel"]["ticks"];
    ASSERT_TRUE(ticks.is_object()) << push.dump();
    EXPECT_EQ(ticks["entrySeconds"].get<std::int64_t>() % 60, 0);
    // One amount for each second of the minute, so the page can move the money by itself between
    // two pushes.
    EXPECT_EQ(ticks["earnings"].size(), 60U);
  }
  EXPECT_EQ(pushes[1]["panel"]["ticks"]["entrySeconds"], 120);
  // Index 30 in the push that begins at 120 s stands for 150 s: 150 / 3600 × 100 = 4.1667, shown
  // as $4.17.
  EXPECT_EQ(pushes[1]["panel"]["ticks"]["earnings"][30], "$4.17") << "150 s at $100 an hour";
  EXPECT_EQ(host.tooltips.back(), "Acme — 2:30");
}

// ---- Tray

TEST_F(Controller, TrayFollowsEveryTick) {
  api.projects = {kAcme};
  mountSignedIn();
  run(controller->startTimer(kAcme, true));
  loop.advance(59'000);
  EXPECT_EQ(host.tooltips.back(), "Acme \u2014 0:59");
  loop.advance(1000);
  EXPECT_EQ(host.tooltips.back(), "Acme \u2014 1:00");
  EXPECT_EQ(host.tooltips.size(), 61U);
  // Each pass sets the tooltip, then keeps the icon visible.
  const auto& cmds = host.commands;
  ASSERT_GE(cmds.size(), 2U);
  // The commands are compared from the end, since the icon lookup and the earlier ticks come
  // before them.
  EXPECT_EQ(cmds[cmds.size() - 2], "set_tooltip 7 Acme \u2014 1:00");
  EXPECT_EQ(cmds.back(), "set_visible 7 true");
}

// The lookup takes 100 ms, and by then nothing has run or been paused. The one command in the list
// is the lookup itself: learning the handle is no reason to write a tooltip or touch the icon.
TEST_F(Controller, TrayIsLeftAloneRightAfterStart) {
  host.trayDelay = 100;  // the first pass runs before the lookup answers
  controller->mount();
  loop.advance(1000);
  EXPECT_EQ(host.commands, std::vector<std::string>{"get_by_id control-tray-v2"});
}

}  // namespace
}  // namespace tallyden::testing
