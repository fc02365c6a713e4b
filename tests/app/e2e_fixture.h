// The fixture of the end-to-end scenarios: the built app under a throw-away X
// desktop (tools/testenv/with-desktop) against the real local service
// (PostgreSQL behind the gateway, one per test binary), driven with pointer
// and keys through xdotool and checked on screen and in the database.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_process.h"
#include "local_service_fixture.h"

namespace tallyden::testing {

using std::chrono::seconds;

// The service of this test binary (started before the first test).
const localservice::testing::LocalService& local_service();

// One SQL query against the service's database as its owner; the rows, `|`
// between columns and a newline between rows.
inline std::string sql(const std::string& query) {
  return local_service().sql(query);
}

// TEXT as a JavaScript string literal in single quotes.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tools/testenv/with-desktop";
    ASSERT_EQ(local_service().failure, "");
  }

  // Stops the timer that the seed or an earlier case left running as an entry
  // of 0 s that starts now, so that a timer continued from it reads "0:0x" for
  // a while, also after a restart (which counts a 0 s entry from its start).
  static void stop_running_timers() {
    sql("UPDATE time_entries SET start_time = now(), end_time = now(), duration_seconds = 0 "
        "WHERE end_time IS NULL");
  }

  // EXTRA adds to the program's environment.
  std::unique_ptr<AppProcess> start(const std::string& folder = {},
                                    std::map<std::string, std::string> extra = {}) {
    extra["TALLYDEN_SERVICE_URL"] = "http://127.0.0.1:" + std::to_string(local_service().port);
    extra["TALLYDEN_PUBLISHABLE_KEY"] = local_service().key;
    auto app = std::make_unique<AppProcess>(std::move(extra), folder);
    app->keep_folder();
    folders_.push_back(app->folder());
    EXPECT_EQ(app->ask_until(
                  "page", [](auto& a) { return a == "1"; }, seconds(30)),
              "1")
        << app->log();
    return app;
  }

  // Ends `app` (a copy still running quits as it goes) and starts the
  // program again on the same profile folder, as the user's next start would.
  std::unique_ptr<AppProcess> restart(std::unique_ptr<AppProcess> app) {
    const std::string folder = app->folder();
    app.reset();
    return start(folder);
  }

  void TearDown() override {
    for (const auto& folder : folders_) run("rm -rf '" + folder + "'");
  }

  // Runs BODY in the page; its JSON result (null when it did not answer).
  static nlohmann::json eval(AppProcess& app, const std::string& body) {
    return nlohmann::json::parse(app.ask("eval " + body), nullptr, false);
  }

  // Polls BODY (a JS expression) until it is truthy or the time is up.
  static bool wait_for(AppProcess& app, const std::string& expression,
                       std::chrono::milliseconds timeout = seconds(30)) {
    const std::string answer = app.ask_until(
        "eval return !!(" + expression + ");", [](auto& a) { return a == "true"; }, timeout);
    return answer == "true";
  }

  static std::string window_id() { return window_named("Tallyden"); }

  // Clicks the centre of the first element matching SELECTOR with the pointer;
  // BUTTON 3 is the right one, and REPEAT 2 a double click.
  static void click(AppProcess& app, const std::string& selector, int button = 1, int repeat = 1) {
    const nlohmann::json r =
        eval(app, "const e = document.querySelector(" + quoted(selector) +
                      "); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                      " const r = e.getBoundingClientRect();"
                      " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
    ASSERT_TRUE(r.is_array()) << selector << ": " << r;
    const std::string id = window_id();
    run("xdotool windowactivate --sync " + id + " mousemove --window " + id + " " +
        std::to_string(r[0].get<int>()) + " " + std::to_string(r[1].get<int>()) +
        " click --repeat " + std::to_string(repeat) + " " + std::to_string(button));
  }

  static void type(const std::string& text) {
    std::string shell = "'";
    for (char c : text) shell += c == '\'' ? std::string("'\\''") : std::string(1, c);
    run("xdotool type --delay 15 " + shell + "'");
  }

  static void screenshot(const std::string& name) {
    const std::string dir = TALLYDEN_ARTIFACTS_DIR;
    run("mkdir -p '" + dir + "' && import -window root '" + dir + "/e2e-" + name + ".png'");
  }

  void sign_in(AppProcess& app, const std::string& password) {
    ASSERT_TRUE(wait_for(app, "document.querySelector('[data-testid=signin-view]')")) << app.log();
    click(app, "input[name=email]");
    run("xdotool key --clearmodifiers ctrl+a BackSpace");
    type(local_service().demo.email);
    click(app, "input[name=password]");
    run("xdotool key --clearmodifiers ctrl+a BackSpace");
    type(password);
    run("xdotool key Return");
  }

  void sign_in_to_panel(AppProcess& app) {
    sign_in(app, local_service().demo.password);
    ASSERT_TRUE(wait_for(app, "document.querySelector('[data-testid=entries] [data-active]')"))
        << app.log();
  }

  // Presses play on the entry of today with the fewest seconds; its id.
  static std::string play_shortest(AppProcess& app) {
    const nlohmann::json ids =
        eval(app,
             "return [...document.querySelectorAll('[data-testid=entries] [data-active]')]"
             ".map(r => \"'\" + r.dataset.testid.slice(4) + \"'\").join(',');");
    EXPECT_TRUE(ids.is_string()) << ids;
    if (!ids.is_string()) return "";
    std::string id = sql("SELECT id FROM time_entries WHERE id IN (" + ids.get<std::string>() +
                         ") ORDER BY coalesce(duration_seconds, 0), id LIMIT 1");
    click(app, "[data-testid='row-" + id + "'] [data-role=play-pause]");
    return id;
  }

  // Waits for the tray to read "<project> — 0:ss" with ss > after; ss, or -1.
  static int wait_running_tooltip(AppProcess& app, const std::string& project, int after = -1) {
    const std::regex running(
        std::regex_replace(project, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        " — 0:([0-5][0-9])");
    int seen = -1;
    app.ask_until(
        "tooltip",
        [&](auto& a) {
          std::smatch m;
          if (!std::regex_match(a, m, running)) return false;
          seen = std::stoi(m[1]);
          return seen > after;
        },
        seconds(20));
    return seen > after ? seen : -1;
  }

  // Clicks the tray icon with BUTTON once the tray host has embedded it.
  static void click_tray(AppProcess& app, int button) {
    const std::string tray =
        app.ask_until("tray", [](auto& a) { return a.ends_with(" embedded"); });
    std::istringstream in(tray);
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(in >> x >> y >> width >> height) << tray;
    run("xdotool mousemove " + std::to_string(x + width / 2) + " " +
        std::to_string(y + height / 2) + " click " + std::to_string(button));
  }

  // Waits until the panel's "window" answer starts with STATE ("visible" or
  // "hidden"); the answer.
  static std::string wait_window(AppProcess& app, const std::string& state) {
    return app.ask_until("window", [&](auto& a) { return a.starts_with(state + " "); });
  }

  // Waits for PATH to exist (or to be gone).
  static bool wait_file(const std::string& path, bool exists) {
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(path) == exists) return true;
      AppProcess::pause(100);
    }
    return false;
  }

  static std::string wait_sql(const std::string& query, const std::string& expected) {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      got = sql(query);
      if (got == expected) break;
      AppProcess::pause(200);
    }
    return got;
  }

  static std::string project_of(const std::string& entry) {
    return sql(
        "SELECT p.name FROM time_entries e JOIN projects p ON p.id = e.project_id "
        "WHERE e.id = '" +
        entry + "'");
  }

  std::vector<std::string> folders_;
};

}  // namespace tallyden::testing
