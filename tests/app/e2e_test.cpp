// The end-to-end scenarios of signing in, the timer and its restart, signing
// out and the settings card's size (fixture: e2e_fixture.h).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

// A wrong password comes first and must leave the sign-in view usable, because the proper sign-in
// then goes through that same view. The panel it leads to is compared with what the database holds
// for the demo user.
TEST_F(EndToEnd, FirstStartSignsInWithTheDemoAccountAndShowsTheSeededWeek) {
  auto app = start();
  // The loading card first (or already gone), then the sign-in view.
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-view]')")) << app->log();
  screenshot("signin");

  sign_in(*app, "not-the-password");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-error]')")) << app->log();
  const nlohmann::json error =
      eval(*app, "return document.querySelector('[data-testid=signin-error]').textContent;");
  EXPECT_EQ(error, "Invalid login credentials");
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-view]')"));

  sign_in_to_panel(*app);
  screenshot("panel");
  // The prefix selector also matches longer ids that begin with day-, so the filter keeps those
  // with a single digit after it.
  const nlohmann::json days = eval(*app,
                                   "return [...document.querySelectorAll('[data-testid^=day-]')]"
                                   ".filter(d => /^day-[0-9]$/.test(d.dataset.testid))"
                                   ".map(d => d.getAttribute('aria-label'));");
  ASSERT_TRUE(days.is_array()) << days;
  EXPECT_EQ(days.size(), 7U) << days;
  // Today's entries: those that start today and the one running into today
  // from last night; the seeded running timer is active.
  const std::string today = sql(
      "SELECT string_agg('row-' || e.id || ':' || (e.end_time IS NULL)::text, ',' ORDER BY e.id) "
      "FROM time_entries e JOIN auth.users u ON u.id = e.user_id WHERE u.email = '" +
      local_service().demo.email +
      "' AND coalesce(e.end_time, now()) > date_trunc('day', now()) "
      "AND e.start_time < date_trunc('day', now()) + interval '1 day'");
  // Builds the same "row-id:state" list from the page. Sorting the strings gives the order of the
  // ids in the query, since a uuid's lower-case text sorts as the uuid does.
  const nlohmann::json rows =
      eval(*app,
           "return [...document.querySelectorAll('[data-testid=entries] [data-active]')]"
           ".map(r => r.dataset.testid + ':' + r.dataset.active).sort().join(',');");
  // Without a running entry today the comparison could pass and say nothing about the active
  // state.
  EXPECT_NE(today.find(":true"), std::string::npos) << today;
  EXPECT_EQ(rows, today);
}

// Follows one entry through play and pause, comparing the row, the tray's tooltip and the database
// at each stage. Other timers are stopped beforehand, so the one that play starts is the only
// candidate for the tray.
TEST_F(EndToEnd, PlayRunsTheTimerInTheTrayAndPauseClosesTheEntryInTheDatabase) {
  stop_running_timers();
  auto app = start();
  sign_in_to_panel(*app);
  const std::string entry = play_shortest(*app);
  ASSERT_FALSE(entry.empty());
  const std::string row = "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
  EXPECT_TRUE(wait_for(*app, row + ".dataset.active === 'true'"));
  const std::string project = project_of(entry);
  ASSERT_FALSE(project.empty());
  // The seconds shown in the tooltip, kept as the mark that the next reading has to pass.
  const int first = wait_running_tooltip(*app, project);
  ASSERT_GE(first, 0) << app->ask("tooltip");
  EXPECT_LT(first, 10) << "a timer continued from 0 s starts at 0:0x";
  EXPECT_EQ(
      sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL AND id = '" + entry + "'"),
      "1");
  // Waits for a figure beyond the first one, so a tooltip that stands still fails here.
  EXPECT_GT(wait_running_tooltip(*app, project, first), first) << "the figure advances";
  screenshot("running");

  click(*app, "[data-testid='row-" + entry + "'] [data-role=play-pause]");
  EXPECT_EQ(app->ask_until(
                "tooltip", [&](auto& a) { return a == project + " — paused"; }, seconds(20)),
            project + " — paused");
  EXPECT_TRUE(wait_for(*app, row + ".dataset.active === 'false'"));
  // The row can turn inactive before the write has reached the database, so this polls instead of
  // reading once.
  ASSERT_EQ(
      wait_sql("SELECT end_time IS NOT NULL FROM time_entries WHERE id = '" + entry + "'", "t"),
      "t");
  // The service keeps microseconds, the program milliseconds.
  EXPECT_EQ(sql("SELECT abs(extract(epoch FROM end_time - start_time) - duration_seconds) < 0.001 "
                "AND duration_seconds >= 1 FROM time_entries WHERE id = '" +
                entry + "'"),
            "t")
      << sql("SELECT start_time, end_time, duration_seconds FROM time_entries WHERE id = '" +
             entry + "'");
}

// The program gets no chance to save anything on its way out, so the next start has to find the
// timer from what was stored while it ran.
TEST_F(EndToEnd, AKilledProgramFindsItsRunningTimerAgainOnTheNextStart) {
  stop_running_timers();
  auto app = start();
  sign_in_to_panel(*app);
  const std::string entry = play_shortest(*app);
  ASSERT_FALSE(entry.empty());
  const std::string project = project_of(entry);
  // Waits for a figure above 0, so at least one second has been counted before the kill.
  ASSERT_GE(wait_running_tooltip(*app, project, 0), 1) << app->ask("tooltip");
  // The open entry must have reached the database before the kill, or there would be nothing to
  // find again.
  ASSERT_EQ(wait_sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL", "1"), "1");
  // Taken while the timer runs. A running entry without a duration reads as -1, which keeps the
  // column filled for the comparison after the restart.
  const std::string before =
      sql("SELECT id, start_time, coalesce(duration_seconds, -1) FROM "
          "time_entries ORDER BY id");
  // Copied before the reset below, which destroys the object that knows the folder.
  const std::string folder = app->folder();
  app->kill_hard();
  app.reset();
  AppProcess::pause(1500);

  // The same folder gives the new process the files of the killed one, so no sign-in is needed.
  auto again = start(folder);
  const std::string row = "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
  ASSERT_TRUE(wait_for(*again, row + " && " + row + ".dataset.active === 'true'")) << again->log();
  // Running since before the kill: at least the 1 s seen then plus the pause.
  EXPECT_GE(wait_running_tooltip(*again, project, 1), 2) << again->ask("tooltip");
  screenshot("restarted");
  // The same ids, start times and durations show that no entry was added, restarted or rewritten.
  // End times are not part of this list, so the next query checks that the entry is still open.
  EXPECT_EQ(sql("SELECT id, start_time, coalesce(duration_seconds, -1) FROM time_entries "
                "ORDER BY id"),
            before);
  EXPECT_EQ(
      sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL AND id = '" + entry + "'"),
      "1");
}

TEST_F(EndToEnd, SignOutStopsTheRunningTimerAndStaysSignedOut) {
  stop_running_timers();
  auto app = start();
  sign_in_to_panel(*app);
  const std::string entry = play_shortest(*app);
  ASSERT_FALSE(entry.empty());
  // The tray must show the timer running first; otherwise the end time checked after signing out
  // could have another cause.
  ASSERT_GE(wait_running_tooltip(*app, project_of(entry)), 0) << app->ask("tooltip");
  // The button is looked up by its exact text and marked in one script; true means that there is
  // something to click.
  ASSERT_EQ(eval(*app,
                 "const b = [...document.querySelectorAll('[data-testid=panel-frame] button')]"
                 ".find(e => e.textContent.trim() === 'Sign Out');"
                 " if (b) b.dataset.e2e = 'sign-out'; return !!b;"),
            true);
  click(*app, "[data-e2e=sign-out]");
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-view]')"));
  // Signing out must close the entry, not just leave the view.
  EXPECT_EQ(
      wait_sql("SELECT end_time IS NOT NULL FROM time_entries WHERE id = '" + entry + "'", "t"),
      "t");
  // Started again after the sign-out, the program must open on the sign-in view and not bring the
  // old session back.
  auto again = restart(std::move(app));
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=signin-view]')"))
      << again->log();
}

TEST_F(EndToEnd, SettingsGrowTheWindowAndTheThresholdSurvivesARestart) {
  auto app = start();
  sign_in_to_panel(*app);
  const std::string id = window_id();
  click(*app, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=threshold]')"));
  std::string geometry;
  // The window grows some time after the card appears, so its size is polled up to 100 times, 100
  // ms apart. The text starts out empty, so it is read at least once.
  for (int i = 0; i < 100 && geometry.find("660x600") == std::string::npos; ++i) {
    geometry = run("xdotool getwindowgeometry " + id);
    if (geometry.find("660x600") == std::string::npos) AppProcess::pause(100);
  }
  EXPECT_NE(geometry.find("660x600"), std::string::npos) << geometry;
  const nlohmann::json old =
      eval(*app, "return document.querySelector('[data-testid=threshold]').value;");
  // Picks a value that differs from the present one, 9 for a field at 7 and 7 for all others. A
  // threshold that was never saved therefore cannot pass after the restart.
  const std::string wanted = old == "7" ? "9" : "7";
  click(*app, "[data-testid=threshold]");
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  type(wanted);
  // Leaves the field, so that the edit is finished before the card closes.
  run("xdotool key Tab");
  screenshot("settings");
  click(*app, "[aria-label='Close settings']");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=threshold]')"));

  auto again = restart(std::move(app));
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=gear]')")) << again->log();
  click(*again, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=threshold]')"));
  // Read from a fresh process, so the value must have come from storage and not from the page's
  // own memory.
  EXPECT_EQ(eval(*again, "return document.querySelector('[data-testid=threshold]').value;"),
            wanted);
}

// GTK would fix a non-resizable window at the web view's natural size, which
// stays 600 high once the card has been open.
TEST_F(EndToEnd, ClosingTheSettingsCardShrinksTheWindowBack) {
  auto app = start();
  sign_in_to_panel(*app);
  const std::string id = window_id();
  // Measured before the card is opened. Only the Geometry line is kept, because the output also
  // holds the position, which may change without the size being wrong.
  const std::string closed_size = run("xdotool getwindowgeometry " + id + " | grep Geometry");
  click(*app, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=threshold]')"));
  std::string geometry;
  // Waits for the window to grow before closing the card, so that the way back starts from the
  // larger size.
  for (int i = 0; i < 100 && geometry.find("660x600") == std::string::npos; ++i) {
    geometry = run("xdotool getwindowgeometry " + id);
    if (geometry.find("660x600") == std::string::npos) AppProcess::pause(100);
  }
  click(*app, "[aria-label='Close settings']");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=threshold]')"));
  // Back to the size it had before.
  for (int i = 0; i < 100 && geometry != closed_size; ++i) {
    // The text left from the loop above has further lines, so it differs from the Geometry line
    // alone and the size is measured at least once after closing.
    geometry = run("xdotool getwindowgeometry " + id + " | grep Geometry");
    if (geometry != closed_size) AppProcess::pause(100);
  }
  EXPECT_EQ(geometry, closed_size) << app->ask("window");
}

}  // namespace
}  // namespace tallyden::testing
