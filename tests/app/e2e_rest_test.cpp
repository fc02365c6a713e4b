// The panel at rest: its page is let go while the panel stays hidden and made
// again on the next show, with the state of that moment in its first frame;
// a page holding the user's input is kept (fixture: e2e_fixture.h).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

// The release delay of these tests (test builds only).
const std::map<std::string, std::string> kQuickRelease{{"TALLYDEN_TEST_PAGE_RELEASE_MS", "1000"}};

// How many of the program's descendants are the web view's processes.
int web_processes_of(pid_t pid) {
  std::istringstream table(run("ps -e -o pid=,ppid=,comm="));
  std::map<long, std::pair<long, std::string>> all;
  long p = 0;
  long parent = 0;
  std::string name;
  while (table >> p >> parent >> name) all[p] = {parent, name};
  int count = 0;
  for (const auto& [child, info] : all) {
    if (!info.second.starts_with("WebKit")) continue;
    for (long up = info.first; up > 1 && all.contains(up); up = all[up].first) {
      if (up == pid) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The minutes of a running timer's tooltip ("Project — 12:05"); -1 for others.
int minutes_in(const std::string& tooltip) {
  std::smatch m;
  static const std::regex running(" — ([0-9]+):[0-5][0-9]$");
  return std::regex_search(tooltip, m, running) ? std::stoi(m[1]) : -1;
}

bool wait_web_processes(AppProcess& app, int expected) {
  for (int i = 0; i < 100; ++i) {
    if (web_processes_of(app.pid()) == expected) return true;
    AppProcess::pause(100);
  }
  return false;
}

TEST_F(EndToEnd, APanelReleasedWhileHiddenComesBackWithTheCurrentState) {
  // A timer of 9 min 20 s: its figure turns a minute while the page is gone.
  stop_running_timers();
  const std::string entry =
      sql("INSERT INTO time_entries (user_id, project_id, description, start_time) "
          "SELECT u.id, p.id, p.name, now() - interval '9 minutes 20 seconds' FROM projects p "
          "JOIN auth.users u ON u.id = p.user_id WHERE u.email = '" +
          local_service().demo.email + "' ORDER BY p.name LIMIT 1 RETURNING id");
  ASSERT_EQ(entry.size(), 36U) << entry;
  auto app = start({}, kQuickRelease);
  sign_in_to_panel(*app);
  const std::string row = "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
  ASSERT_TRUE(wait_for(*app, row + " && " + row + ".dataset.active === 'true'")) << app->log();
  const std::string figure = row + ".querySelector('[data-role=duration]').textContent";
  // The tray reads "M:SS", the row "Nm".
  const int before = minutes_in(app->ask("tooltip"));
  ASSERT_GE(before, 9) << app->ask("tooltip");
  ASSERT_TRUE(wait_for(*app, figure + " === '" + std::to_string(before) + "m'"))
      << eval(*app, "return " + figure + ";");
  ASSERT_GT(web_processes_of(app->pid()), 0);

  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "hidden").starts_with("hidden"));
  ASSERT_EQ(app->ask_until("released", [](auto& a) { return a == "1"; }), "1") << app->log();
  EXPECT_TRUE(wait_web_processes(*app, 0)) << "the web view's processes end with the page";
  // The session goes on without the page: the timer counts on in the tray.
  const std::string turned = app->ask_until(
      "tooltip", [&](auto& a) { return minutes_in(a) == before + 1; }, seconds(70));
  ASSERT_EQ(minutes_in(turned), before + 1) << turned;
  EXPECT_EQ(app->ask("released"), "1");

  click_tray(*app, 1);
  ASSERT_EQ(app->ask_until("mapped", [](auto& a) { return a == "1"; }), "1");
  // The first look after the show: the panel as it is now, never the
  // loading card or a figure of before.
  const nlohmann::json shown =
      eval(*app, "const row = " + row +
                     "; return {running: !!row && row.dataset.active === 'true',"
                     " figure: row ? row.querySelector('[data-role=duration]').textContent : null,"
                     " signIn: !!document.querySelector('[data-testid=signin-view]')};");
  ASSERT_TRUE(shown.is_object()) << shown;
  EXPECT_EQ(shown["running"], true) << shown << app->log();
  EXPECT_EQ(shown["figure"], std::to_string(before + 1) + "m") << shown;
  EXPECT_EQ(shown["signIn"], false) << shown;
  EXPECT_TRUE(wait_web_processes(*app, 2)) << "a web and a network process again";
  screenshot("released-and-shown");
}

TEST_F(EndToEnd, AnOpenEditorKeepsItsTextThroughAHideAndShow) {
  auto app = start({}, kQuickRelease);
  sign_in_to_panel(*app);
  click(*app, "[data-testid=add-button]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=add-form]')"));
  click(*app, "#f-duration");
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  type("2:47");

  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "hidden").starts_with("hidden"));
  // Well past the delay: the page holds typed text, so it stays.
  AppProcess::pause(3000);
  EXPECT_EQ(app->ask("released"), "0");
  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "visible").starts_with("visible"));
  EXPECT_EQ(eval(*app, "return document.getElementById('f-duration').value;"), "2:47");

  // Closed without saving, the page holds nothing: the next hide lets it go.
  click(*app, "[data-testid=add-form] [aria-label=Close]");
  ASSERT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=add-form]')"));
  click_tray(*app, 1);
  ASSERT_TRUE(wait_window(*app, "hidden").starts_with("hidden"));
  EXPECT_EQ(app->ask_until("released", [](auto& a) { return a == "1"; }), "1");
}

}  // namespace
}  // namespace tallyden::testing
