// The whole program end to end: the built app under a throw-away X desktop
// (tools/testenv/with-desktop) against the real local service (PostgreSQL
// behind the gateway), driven with pointer and keys through xdotool and
// checked on screen and in the database. One service for this binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "app_process.h"

namespace tallyden::testing {
namespace {

using std::chrono::seconds;

struct Service {
  std::string dir;
  int port = 0;
  std::string key;
  std::string email;
  std::string password;
  std::string failure;
};

Service* g_service = nullptr;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT: the socket API's cast
  if (fd < 0 || ::bind(fd, generic, length) != 0 || ::getsockname(fd, generic, &length) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = "/tmp/tallyden-e2e-svc-XXXXXX";
    g_service = &service_;
    if (::mkdtemp(pattern.data()) == nullptr) {
      service_.failure = "no temporary folder";
      return;
    }
    service_.dir = pattern;
    service_.port = free_port();
    const std::string command = "TALLYDEN_GATEWAY='" TALLYDEN_GATEWAY_PATH
                                "' '" TALLYDEN_LOCALSERVICE_DIR "/start' '" +
                                service_.dir + "' " + std::to_string(service_.port) + " >'" +
                                service_.dir + "/start.out' 2>&1";
    if (service_.port == 0 || std::system(command.c_str()) != 0) {
      service_.failure =
          "the local service did not start: " + read_file(service_.dir + "/start.out");
      return;
    }
    started_ = true;
    service_.key = read_file(service_.dir + "/publishable-key");
    const std::string account = read_file(service_.dir + "/demo-account");
    const auto newline = account.find('\n');
    service_.email = account.substr(0, newline);
    service_.password = newline == std::string::npos ? "" : account.substr(newline + 1);
  }

  void TearDown() override {
    if (started_) {
      EXPECT_EQ(std::system(
                    ("'" TALLYDEN_LOCALSERVICE_DIR "/stop' '" + service_.dir + "' >/dev/null 2>&1")
                        .c_str()),
                0);
    }
    if (!service_.dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(service_.dir, ignored);
    }
    g_service = nullptr;
  }

 private:
  Service service_;
  bool started_ = false;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// One SQL query against the service's database as its owner; the rows, `|`
// between columns and a newline between rows.
std::string sql(const std::string& query) {
  const std::string owner = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
  std::ofstream(g_service->dir + "/query.sql") << query << '\n';
  run("chmod 644 '" + g_service->dir + "/query.sql'");
  return run(owner + "/usr/lib/postgresql/15/bin/psql -X -q -A -t -h '" + g_service->dir +
             "/postgres/run' -d tallyden -v ON_ERROR_STOP=1 -f '" + g_service->dir +
             "/query.sql' 2>&1");
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tools/testenv/with-desktop";
    ASSERT_NE(g_service, nullptr);
    ASSERT_EQ(g_service->failure, "");
  }

  // Stops the timer that the seed or an earlier case left running as an entry
  // of 0 s that starts now, so that a timer continued from it reads "0:0x" for
  // a while, also after a restart (which counts a 0 s entry from its start).
  static void stop_running_timers() {
    sql("UPDATE time_entries SET start_time = now(), end_time = now(), duration_seconds = 0 "
        "WHERE end_time IS NULL");
  }

  std::unique_ptr<AppProcess> start(const std::string& folder = {}) {
    auto app = std::make_unique<AppProcess>(
        std::map<std::string, std::string>{
            {"TALLYDEN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(g_service->port)},
            {"TALLYDEN_PUBLISHABLE_KEY", g_service->key}},
        folder);
    app->keep_folder();
    folders_.push_back(app->folder());
    EXPECT_EQ(app->ask_until(
                  "page", [](auto& a) { return a == "1"; }, seconds(30)),
              "1")
        << app->log();
    return app;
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

  static std::string window_id() { return run("xdotool search --name '^Tallyden$' | tail -1"); }

  // Clicks the centre of the first element matching SELECTOR with the pointer.
  static void click(AppProcess& app, const std::string& selector) {
    const nlohmann::json r =
        eval(app, "const e = document.querySelector(" + quoted(selector) +
                      "); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                      " const r = e.getBoundingClientRect();"
                      " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
    ASSERT_TRUE(r.is_array()) << selector << ": " << r;
    const std::string id = window_id();
    run("xdotool windowactivate --sync " + id + " mousemove --window " + id + " " +
        std::to_string(r[0].get<int>()) + " " + std::to_string(r[1].get<int>()) + " click 1");
  }

  static void type(const std::string& text) {
    std::string shell = "'";
    for (char c : text) shell += c == '\'' ? std::string("'\\''") : std::string(1, c);
    run("xdotool type --delay 15 " + shell + "'");
  }

  static void screenshot(const std::string& name) {
    const std::string dir = TALLYDEN_LOCALSERVICE_DIR "/../../tests/artifacts";
    run("mkdir -p '" + dir + "' && import -window root '" + dir + "/e2e-" + name + ".png'");
  }

  void sign_in(AppProcess& app, const std::string& password) {
    ASSERT_TRUE(wait_for(app, "document.querySelector('[data-testid=signin-view]')")) << app.log();
    click(app, "input[name=email]");
    run("xdotool key --clearmodifiers ctrl+a BackSpace");
    type(g_service->email);
    click(app, "input[name=password]");
    run("xdotool key --clearmodifiers ctrl+a BackSpace");
    type(password);
    run("xdotool key Return");
  }

  void sign_in_to_panel(AppProcess& app) {
    sign_in(app, g_service->password);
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
      g_service->email +
      "' AND coalesce(e.end_time, now()) > date_trunc('day', now()) "
      "AND e.start_time < date_trunc('day', now()) + interval '1 day'");
  const nlohmann::json rows =
      eval(*app,
           "return [...document.querySelectorAll('[data-testid=entries] [data-active]')]"
           ".map(r => r.dataset.testid + ':' + r.dataset.active).sort().join(',');");
  EXPECT_NE(today.find(":true"), std::string::npos) << today;
  EXPECT_EQ(rows, today);
}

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
  const int first = wait_running_tooltip(*app, project);
  ASSERT_GE(first, 0) << app->ask("tooltip");
  EXPECT_LT(first, 10) << "a timer continued from 0 s starts at 0:0x";
  EXPECT_EQ(
      sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL AND id = '" + entry + "'"),
      "1");
  EXPECT_GT(wait_running_tooltip(*app, project, first), first) << "the figure advances";
  screenshot("running");

  click(*app, "[data-testid='row-" + entry + "'] [data-role=play-pause]");
  EXPECT_EQ(app->ask_until(
                "tooltip", [&](auto& a) { return a == project + " — paused"; }, seconds(20)),
            project + " — paused");
  EXPECT_TRUE(wait_for(*app, row + ".dataset.active === 'false'"));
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

TEST_F(EndToEnd, AKilledProgramFindsItsRunningTimerAgainOnTheNextStart) {
  stop_running_timers();
  auto app = start();
  sign_in_to_panel(*app);
  const std::string entry = play_shortest(*app);
  ASSERT_FALSE(entry.empty());
  const std::string project = project_of(entry);
  ASSERT_GE(wait_running_tooltip(*app, project, 0), 1) << app->ask("tooltip");
  ASSERT_EQ(wait_sql("SELECT count(*) FROM time_entries WHERE end_time IS NULL", "1"), "1");
  const std::string before =
      sql("SELECT id, start_time, coalesce(duration_seconds, -1) FROM "
          "time_entries ORDER BY id");
  const std::string folder = app->folder();
  app->kill_hard();
  app.reset();
  AppProcess::pause(1500);

  auto again = start(folder);
  const std::string row = "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
  ASSERT_TRUE(wait_for(*again, row + " && " + row + ".dataset.active === 'true'")) << again->log();
  // Running since before the kill: at least the 1 s seen then plus the pause.
  EXPECT_GE(wait_running_tooltip(*again, project, 1), 2) << again->ask("tooltip");
  screenshot("restarted");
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
  ASSERT_GE(wait_running_tooltip(*app, project_of(entry)), 0) << app->ask("tooltip");
  ASSERT_EQ(eval(*app,
                 "const b = [...document.querySelectorAll('[data-testid=panel-frame] button')]"
                 ".find(e => e.textContent.trim() === 'Sign Out');"
                 " if (b) b.dataset.e2e = 'sign-out'; return !!b;"),
            true);
  click(*app, "[data-e2e=sign-out]");
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-view]')"));
  EXPECT_EQ(
      wait_sql("SELECT end_time IS NOT NULL FROM time_entries WHERE id = '" + entry + "'", "t"),
      "t");
  const std::string folder = app->folder();
  app.reset();
  auto again = start(folder);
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
  for (int i = 0; i < 100 && geometry.find("660x600") == std::string::npos; ++i) {
    geometry = run("xdotool getwindowgeometry " + id);
    if (geometry.find("660x600") == std::string::npos) AppProcess::pause(100);
  }
  EXPECT_NE(geometry.find("660x600"), std::string::npos) << geometry;
  const nlohmann::json old =
      eval(*app, "return document.querySelector('[data-testid=threshold]').value;");
  const std::string wanted = old == "7" ? "9" : "7";
  click(*app, "[data-testid=threshold]");
  run("xdotool key --clearmodifiers ctrl+a BackSpace");
  type(wanted);
  run("xdotool key Tab");
  screenshot("settings");
  click(*app, "[aria-label='Close settings']");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=threshold]')"));

  const std::string folder = app->folder();
  app.reset();
  auto again = start(folder);
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=gear]')")) << again->log();
  click(*again, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*again, "document.querySelector('[data-testid=threshold]')"));
  EXPECT_EQ(eval(*again, "return document.querySelector('[data-testid=threshold]').value;"),
            wanted);
}

// GTK would fix a non-resizable window at the web view's natural size, which
// stays 600 high once the card has been open.
TEST_F(EndToEnd, ClosingTheSettingsCardShrinksTheWindowBack) {
  auto app = start();
  sign_in_to_panel(*app);
  const std::string id = window_id();
  const std::string closed_size = run("xdotool getwindowgeometry " + id + " | grep Geometry");
  click(*app, "[data-testid=gear]");
  ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=threshold]')"));
  std::string geometry;
  for (int i = 0; i < 100 && geometry.find("660x600") == std::string::npos; ++i) {
    geometry = run("xdotool getwindowgeometry " + id);
    if (geometry.find("660x600") == std::string::npos) AppProcess::pause(100);
  }
  click(*app, "[aria-label='Close settings']");
  EXPECT_TRUE(wait_for(*app, "!document.querySelector('[data-testid=threshold]')"));
  // Back to the size it had before.
  for (int i = 0; i < 100 && geometry != closed_size; ++i) {
    geometry = run("xdotool getwindowgeometry " + id + " | grep Geometry");
    if (geometry != closed_size) AppProcess::pause(100);
  }
  EXPECT_EQ(geometry, closed_size) << app->ask("window");
}

}  // namespace
}  // namespace tallyden::testing
