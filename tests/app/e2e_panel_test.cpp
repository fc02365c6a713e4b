// The end-to-end scenarios of the add form, the row's editor and context
// menu, the idle prompt, the tray and the settings' switches (fixture:
// e2e_fixture.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

// The ids of all entries, as a list for `IN (...)`.
std::string entry_ids() {
  // string_agg gives NULL for a table without entries. The fallback then yields a quoted empty
  // text, so `NOT IN (...)` stays valid SQL and still lets every id through.
  return sql("SELECT coalesce(string_agg(quote_literal(id::text), ','), '''''') FROM time_entries");
}

// Returns a JavaScript expression, not a selector: callers append `.querySelector(...)` or
// `.dataset` to it, or negate it to ask whether the row is gone. It evaluates to null while the
// row is not on the page, so a first look has to test it with `&&` before reading from it.
std::string row_of(const std::string& entry) {
  return "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
}

// Marks the first button under SCOPE whose text starts with TEXT, so that
// click() can find it as [data-e2e=MARK]; false when there is none.
bool mark_button(AppProcess& app, const std::string& scope, const std::string& text,
                 const std::string& mark) {
  // The search and the marking happen in one script, so the page cannot redraw between them. Only
  // the first match is marked. The last argument turns exceptions off: an answer that is not JSON
  // becomes a discarded value instead of ending the test with a throw.
  const nlohmann::json found = nlohmann::json::parse(
      app.ask("eval const b = [...document.querySelectorAll(" + quoted(scope + " button") +
              ")].find(e => e.textContent.trim().startsWith(" + quoted(text) +
              ")); if (b) b.dataset.e2e = " + quoted(mark) + "; return !!b;"),
      nullptr, false);
  // Only a JSON true counts. A discarded value or an answer of another type compares unequal and
  // gives false.
  return found == true;
}

// The label goes between double quotes unescaped, so it must not contain one itself. It has to
// match the whole aria-label, not a part of it.
std::string switch_selector(const std::string& label) {
  return "[role=switch][aria-label=\"" + label + "\"]";
}

// Whole numbers in TEXT, in order (xprop's lists).
std::vector<long> numbers(const std::string& text) {
  // Everything that is not a digit separates numbers, so "0, 27, 1920" gives 0, 27 and 1920. A
  // minus sign is dropped as well: "-8" is read as 8. Digits inside a word would count as a number
  // too.
  std::vector<long> out;
  std::string digits;
  // The appended blank ends a number that stands at the very end of the text; without it the last
  // one would never be pushed.
  for (const char c : text + " ") {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (!digits.empty()) {
      out.push_back(std::stol(digits));
      digits.clear();
    }
  }
  return out;
}

// The new entry is found by comparing ids before and after the submit, since the form does not
// reveal the id. That id then leads through the rest of the scenario, where each change made in
// the row is checked both on the page and in the database.
TEST_F(EndToEnd, TimeAddedWithTheFormCanBeEditedAndDeletedFromItsRow) {
  auto app = start();
  sign_in_to_panel(*app);
  // Has to be read before the submit, or the new entry would be in the list and never be found as
  // added.
  const std::string before = entry_ids();

  click(*app, "[data-testid=add-button]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=add-form]')"));
  // The form is submitted with the project it has preselected. Its id is kept to compare with the
  // stored project_id below.
  const nlohmann::json project = eval(*app, "return document.getElementById('f-project').value;");
  ASSERT_TRUE(project.is_string() && !project.get<std::string>().empty()) << project;
  click(*app, "#f-duration");
  // Clears whatever the field holds, so that the typed text replaces it rather than being added to
  // it.
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  type("1:25");
  screenshot("add-time");
  click(*app, "[data-testid=submit]");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=add-form]')"));

  const std::string added = "SELECT id FROM time_entries WHERE id::text NOT IN (" + before + ")";
  ASSERT_NE(wait_sql("SELECT count(*) FROM (" + added + ") AS n", "1"), "") << app->log();
  const std::string entry = sql(added);
  ASSERT_FALSE(entry.empty());
  // 1:25 is 3600 + 25 * 60 = 5100 seconds. The start and end times must lie just as far apart as
  // the stored duration, and the entry must be closed, not running.
  EXPECT_EQ(sql("SELECT project_id::text, duration_seconds, end_time - start_time = "
                "interval '5100 s', end_time IS NOT NULL FROM time_entries WHERE id = '" +
                entry + "'"),
            project.get<std::string>() + "|5100|t|t");
  const std::string row = row_of(entry);
  // The leading `row &&` keeps the script from reading a property of null while the list has not
  // drawn the new row yet.
  ASSERT_TRUE(wait_for(
      *app, row + " && " + row + ".querySelector('[data-role=duration]').textContent === '1h 25m'"))
      << eval(*app, "return document.querySelector('[data-testid=entries]').textContent;");

  // A double click on the figure opens its editor with the text selected.
  const std::string row_selector = "[data-testid='row-" + entry + "']";
  click(*app, row_selector + " [data-role=duration]", 1, 2);
  ASSERT_TRUE(wait_for(*app, row + ".querySelector('[data-role=duration-editor]')"));
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  type("2:05");
  run("xdotool key Return");
  // 2:05 is 2 * 3600 + 5 * 60 = 7500 seconds, stored once Return has ended the editor.
  EXPECT_EQ(
      wait_sql("SELECT duration_seconds FROM time_entries WHERE id = '" + entry + "'", "7500"),
      "7500");
  EXPECT_TRUE(
      wait_for(*app, row + ".querySelector('[data-role=duration]').textContent === '2h 5m'"));

  // Button 3 is the right one, which opens the row's context menu.
  click(*app, row_selector + " [data-role=name]", 3);
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=context-menu]')"));
  screenshot("context-menu");
  click(*app, "[data-testid=context-menu] [role=menuitem]");
  // querySelector gives null once the row is gone, so the negated expression turns true.
  EXPECT_TRUE(wait_for(*app, "!" + row));
  EXPECT_EQ(wait_sql("SELECT count(*) FROM time_entries WHERE id = '" + entry + "'", "0"), "0");
}

// Running timers are not stopped first: the form must end one that is still running when it starts
// the new one, which the count of open entries checks.
TEST_F(EndToEnd, ANewProjectFromTheFormStartsItsTimer) {
  // Goes into the SQL texts below unescaped, so it must not contain a single quote.
  const std::string name = "Harbour kiosk";
  auto app = start();
  sign_in_to_panel(*app);
  click(*app, "[data-testid=add-button]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=add-form]')"));
  click(*app, "[data-testid=add-form] [role=tab]:nth-of-type(2)");
  // Waits for the focus as well as the mode, because the keys that follow go to whatever element
  // has the focus at that moment.
  ASSERT_TRUE(wait_for(*app,
                       "document.querySelector('[data-testid=add-form]').dataset.mode === "
                       "'project' && document.activeElement.id === 'f-name'"));
  type(name);
  screenshot("new-project");
  click(*app, "[data-testid=submit]");

  const std::string running =
      "SELECT count(*) FROM time_entries e JOIN projects p ON p.id = e.project_id "
      "WHERE p.name = '" +
      name + "' AND e.end_time IS NULL";
  EXPECT_EQ(wait_sql(running, "1"), "1") << app->log();
  EXPECT_EQ(sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL"), "1")
      << "the new timer is the only one running";
  // One project of that name must belong to the demo user. bool_and is NULL without rows, so a
  // missing project cannot pass as "t".
  EXPECT_EQ(sql("SELECT count(*), bool_and(p.billable), bool_and(p.status = 'active') FROM "
                "projects p JOIN auth.users u ON u.id = p.user_id WHERE p.name = '" +
                name + "' AND u.email = '" + local_service().demo.email + "'"),
            "1|t|t");
  EXPECT_TRUE(wait_for(*app,
                       "[...document.querySelectorAll('[data-testid=entries] [data-active=true] "
                       "[data-role=name]')].some(e => e.textContent === " +
                           quoted(name) + ")"));
  EXPECT_GE(wait_running_tooltip(*app, name), 0) << app->ask("tooltip");
}

TEST_F(EndToEnd, StopTimerInTheIdlePromptStoresTheTimeWithoutTheMinuteAway) {
  // A timer that has run for ten minutes.
  stop_running_timers();
  // Inserted without an end time and before the program starts, so the program meets a timer that
  // is already running. LIMIT 1 with the order by name picks one project of the demo user.
  const std::string entry =
      sql("INSERT INTO time_entries (user_id, project_id, description, start_time) "
          "SELECT u.id, p.id, p.name, now() - interval '10 minutes' FROM projects p "
          "JOIN auth.users u ON u.id = p.user_id WHERE u.email = '" +
          local_service().demo.email + "' ORDER BY p.name LIMIT 1 RETURNING id");
  // The text form of a uuid has 36 characters; anything else means that the insert returned no
  // single id.
  ASSERT_EQ(entry.size(), 36U) << entry;
  auto app = start();
  sign_in_to_panel(*app);
  const std::string row = row_of(entry);
  ASSERT_TRUE(wait_for(*app, row + " && " + row + ".dataset.active === 'true'")) << app->log();

  // Away for a minute from now on; a new threshold polls at once.
  ASSERT_EQ(app->ask("idle 60"), "ok");
  click(*app, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=threshold]')"));
  click(*app, "[data-testid=threshold]");
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  // One minute, which the 60 seconds of idle time set above just reach. The idle time has to be
  // set first, since the new threshold is polled at once.
  type("1");
  // Moves the focus out of the field, which ends the editing before the card is closed.
  run("xdotool key Tab");
  click(*app, "[aria-label='Close settings']");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=idle-prompt]')")) << app->log();
  EXPECT_EQ(eval(*app,
                 "return document.querySelector('[data-testid=idle-prompt] "
                 "[data-role=message]').textContent;"),
            "You were away for 1 minute. What should we do with the idle time?");
  screenshot("idle-prompt");

  // The prompt's button is picked by its text, so it needs a mark before click() can address it.
  ASSERT_TRUE(mark_button(*app, "[data-testid=idle-prompt]", "Stop timer", "stop"));
  click(*app, "[data-e2e=stop]");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=idle-prompt]')"));
  EXPECT_TRUE(wait_for(*app, row + ".dataset.active === 'false'"));
  ASSERT_EQ(
      wait_sql("SELECT end_time IS NOT NULL FROM time_entries WHERE id = '" + entry + "'", "t"),
      "t");
  // Ended when the user left: a minute before the stop, which came a few
  // seconds after the start; the minute away is not counted.
  EXPECT_EQ(sql("SELECT duration_seconds >= 540, "
                "abs(extract(epoch FROM end_time - start_time) - duration_seconds) < 0.001, "
                "extract(epoch FROM now() - end_time) BETWEEN 59 AND 90 "
                "FROM time_entries WHERE id = '" +
                entry + "'"),
            "t|t|t")
      << sql("SELECT start_time, end_time, duration_seconds, now() FROM time_entries WHERE id = '" +
             entry + "'");
  EXPECT_EQ(sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL"), "0");
}

TEST_F(EndToEnd, TheTrayTogglesAndOpensThePanelAndQuitKeepsTheSession) {
  auto app = start();
  sign_in_to_panel(*app);
  ASSERT_TRUE(wait_window(*app, "visible").starts_with("visible"));
  // The same left click hides a visible panel and shows a hidden one, so each click waits for its
  // outcome before the next.
  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "hidden").starts_with("hidden"));
  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "visible").starts_with("visible"));
  // Shown in the corner of the work area; the window manager moves it a moment later.
  const auto area = numbers(run("xprop -root _NET_WORKAREA"));
  ASSERT_GE(area.size(), 4U);
  const std::string corner = app->ask_until("window", [&](auto& a) {
    const auto w = numbers(a);
    // x plus width is the right edge, which must end 8 pixels inside the work area. With an area
    // from 0 to 1920 wide, that is 1912.
    return w.size() >= 4 && w[0] + w[2] == area[0] + area[2] - 8;
  });
  ASSERT_EQ(numbers(corner)[0] + numbers(corner)[2], area[0] + area[2] - 8) << corner;

  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "hidden").starts_with("hidden"));
  click_tray(*app, 3);
  // The keys are sent only once the menu is up; earlier they would go to another window.
  ASSERT_EQ(app->ask_until("menu-shown", [](auto& a) { return a == "1"; }), "1");
  run("xdotool key Down Return");  // "Open Tallyden"
  // Shown where it was: the window manager may report it a moment late, but
  // never anywhere else in the end.
  EXPECT_EQ(app->ask_until("window", [&](auto& a) { return a == corner; }), corner);
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=entries] [data-active]')"));
  screenshot("tray-open");

  click_tray(*app, 3);
  ASSERT_EQ(app->ask_until("menu-shown", [](auto& a) { return a == "1"; }), "1");
  run("xdotool key Down Down Return");  // past the separator to "Quit Tallyden"
  // Quitting must end the process by itself within ten seconds and with exit code 0.
  EXPECT_EQ(app->wait_exit(seconds(10)), 0) << app->log();

  auto again = restart(std::move(app));
  // The entries appear without a sign-in step in between, which shows that the session outlived
  // the quit.
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=entries] [data-active]')"))
      << again->log();
  EXPECT_EQ(eval(*again, "return !!document.querySelector('[data-testid=signin-view]');"), false);
}

TEST_F(EndToEnd, SoundsEarningsAndLaunchAtLoginSurviveARestart) {
  const std::string sounds = switch_selector("Play a chime on start & stop");
  const std::string earnings = switch_selector("Show earnings");
  const std::string login = switch_selector("Launch at login");
  const auto state = [&](AppProcess& app) {
    const nlohmann::json s = eval(
        app, "return [" + quoted(sounds) + ", " + quoted(earnings) + ", " + quoted(login) +
                 "].map(s => document.querySelector(s).getAttribute('aria-checked')).join(' ');");
    return s.is_string() ? s.get<std::string>() : s.dump();
  };
  const auto wait_state = [&](AppProcess& app, const std::string& wanted) {
    std::string got;
    // Polls up to 100 times, 100 ms apart. The last state is returned even when it never matches,
    // so that the caller's check can print it.
    for (int i = 0; i < 100 && got != wanted; ++i) {
      if (i > 0) AppProcess::pause(100);
      got = state(app);
    }
    return got;
  };

  auto app = start();
  sign_in_to_panel(*app);
  const std::string entry = app->folder() + "/config/autostart/com.tallyden.desktop.desktop";
  // No autostart file yet, in line with the login switch being off below.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=totals-money]')"));
  click(*app, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=settings]')"));
  EXPECT_EQ(state(*app), "true true false");
  // One click each inverts all three, so "true true false" becomes "false false true".
  for (const auto& selector : {sounds, earnings, login}) click(*app, selector);
  EXPECT_EQ(wait_state(*app, "false false true"), "false false true");
  ASSERT_TRUE(wait_file(entry, true)) << app->log();
  std::ostringstream text;
  text << std::ifstream(entry).rdbuf();
  // The autostart file must name the very program under test.
  EXPECT_NE(text.str().find(TALLYDEN_APP_PATH), std::string::npos) << text.str();
  screenshot("settings-switches");
  click(*app, "[aria-label='Close settings']");
  EXPECT_TRUE(wait_for(*app,
                       "!document.querySelector('[data-testid=totals-money]') && "
                       "!document.querySelector('[data-role=earnings]')"));

  auto again = restart(std::move(app));
  // The entries have to be there first: on a page still loading, the missing total would prove
  // nothing.
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=entries] [data-active]')"))
      << again->log();
  EXPECT_EQ(eval(*again, "return !!document.querySelector('[data-testid=totals-money]');"), false);
  click(*again, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=settings]')"));
  EXPECT_EQ(state(*again), "false false true");
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Switching it off again must also remove the autostart file.
  click(*again, login);
  EXPECT_EQ(wait_state(*again, "false false false"), "false false false");
  EXPECT_TRUE(wait_file(entry, false)) << again->log();
}

}  // namespace
}  // namespace tallyden::testing
