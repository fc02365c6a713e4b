// The real program on an X desktop with a window manager and a tray
// (run through tools/testenv/with-desktop).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "app_process.h"

namespace tallyden::testing {
namespace {

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::string cleaned = text;
  for (char& c : cleaned) {
    if (c == ',' || c == '=' || c == '(' || c == ')') c = ' ';
  }
  std::istringstream in(cleaned);
  std::string word;
  while (in >> word) {
    try {
      std::size_t used = 0;
      const double v = std::stod(word, &used);
      if (used == word.size()) out.push_back(v);
    } catch (...) {
    }
  }
  return out;
}

struct WindowState {
  bool visible = false;
  double x = 0, y = 0, width = 0, height = 0;
  std::string title;
};

WindowState window_state(AppProcess& app) {
  std::istringstream in(app.ask("window"));
  WindowState s;
  std::string visible;
  in >> visible >> s.x >> s.y >> s.width >> s.height;
  std::getline(in, s.title);
  if (!s.title.empty()) s.title.erase(0, 1);
  s.visible = visible == "visible";
  return s;
}

// A host command sent the way the page sends it, answered through the page's
// reply function: the whole bridge round trip. The reply message, or null.
nlohmann::json bridge_call(AppProcess& app, const std::string& cmd, const std::string& args_json) {
  const std::string answer = app.ask(
      "eval const t = window.__TALLYDEN__; const prev = t.reply; const id = 900001;"
      " return await new Promise((resolve) => { t.reply = (m) => {"
      " const o = typeof m === 'string' ? JSON.parse(m) : m;"
      " if (o.id === id) { t.reply = prev; resolve(o); } else if (prev) prev(m); };"
      " fetch(t.endpoint, {method: 'POST', body: JSON.stringify({id, cmd: '" +
      cmd + "', args: " + args_json + "})}); });");
  return nlohmann::json::parse(answer, nullptr, false);
}

class AppGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tools/testenv/with-desktop";
    app_ = std::make_unique<AppProcess>();
    ASSERT_EQ(app_->ask_until("page", [](auto& a) { return a == "1"; }), "1") << app_->log();
    ASSERT_NE(app_->ask_until("tray", [](auto& a) { return a.ends_with("embedded"); }), "")
        << app_->log();
  }
  void click_tray(AppProcess& app, int button) {
    const auto r = numbers(app.ask("tray"));
    ASSERT_GE(r.size(), 4U);
    run("xdotool mousemove " + std::to_string(static_cast<int>(r[0] + r[2] / 2)) + " " +
        std::to_string(static_cast<int>(r[1] + r[3] / 2)) + " click " + std::to_string(button));
  }
  std::unique_ptr<AppProcess> app_;
};

TEST_F(AppGuiTest, WindowStartsCentredWithItsDefinition) {
  const auto screen = numbers(run("xdotool getdisplaygeometry"));
  ASSERT_EQ(screen.size(), 2U);
  WindowState s;
  app_->ask_until("window", [&](auto&) {
    s = window_state(*app_);
    return std::abs(s.x + s.width / 2.0 - screen[0] / 2.0) <= 1.0;
  });
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.title, "Tallyden");
  const std::string id = window_named("Tallyden");
  // The client area; logical and physical pixels agree at scale 1.
  EXPECT_NE(run("xdotool getwindowgeometry " + id).find("Geometry: 660x395"), std::string::npos);
  // The frame's centre is the screen's centre, give or take the rounding of halves.
  EXPECT_NEAR(s.x + s.width / 2.0, screen[0] / 2.0, 1.0);
  EXPECT_NEAR(s.y + s.height / 2.0, screen[1] / 2.0, 1.0);
  // Not resizable (min = max size) and no minimise action.
  const std::string hints = run("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 660 by 395"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 660 by 395"), std::string::npos) << hints;
  const std::string actions = run("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_EQ(actions.find("MINIMIZE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("CLOSE"), std::string::npos) << actions;
  const std::string icon = run("xprop -id " + id + " _NET_WM_ICON | head -c 80");
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon;
}

TEST_F(AppGuiTest, CloseRequestHidesAndTheProcessLivesOn) {
  const std::string id = window_named("Tallyden");
  run("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4");
  EXPECT_EQ(app_->ask_until("window", [](auto& a) { return a.starts_with("hidden"); }).substr(0, 6),
            "hidden");
  AppProcess::pause(300);
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(window_state(*app_).title == "Tallyden");
}

TEST_F(AppGuiTest, LeftClickOnTheTrayTogglesThePanelIntoTheWorkAreaCorner) {
  click_tray(*app_, 1);  // visible at start: hides
  ASSERT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("hidden"); })
                  .starts_with("hidden"));
  click_tray(*app_, 1);  // hidden: placed, shown, focused
  ASSERT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("visible"); })
                  .starts_with("visible"));
  const auto area = numbers(run("xprop -root _NET_WORKAREA"));
  ASSERT_GE(area.size(), 4U);
  WindowState s;
  // The window manager applies the move asynchronously.
  app_->ask_until("window", [&](auto&) {
    s = window_state(*app_);
    return s.x + s.width == area[0] + area[2] - 8;
  });
  EXPECT_EQ(s.x + s.width, area[0] + area[2] - 8);
  EXPECT_EQ(s.y + s.height, area[1] + area[3] - 8);
  EXPECT_EQ(run("xdotool getactivewindow getwindowname"), "Tallyden");

  click_tray(*app_, 1);
  EXPECT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("hidden"); })
                  .starts_with("hidden"));
}

TEST_F(AppGuiTest, RightClickOpensTheMenuAndQuitExitsWithZero) {
  EXPECT_EQ(app_->ask("menu"), "open|Open Tallyden|;-;quit|Quit Tallyden|Ctrl+Q");
  const WindowState before = window_state(*app_);
  click_tray(*app_, 3);
  EXPECT_EQ(app_->ask_until("menu-shown", [](auto& a) { return a == "1"; }), "1");
  EXPECT_EQ(window_state(*app_).visible, before.visible) << "a right click does not toggle";
  run("xdotool key Down Down Return");  // Open, then past the separator to Quit
  EXPECT_EQ(app_->wait_exit(std::chrono::seconds(10)), 0) << app_->log();
}

// The ids of the tooltip windows on screen (GTK draws tooltips as
// override-redirect windows typed _NET_WM_WINDOW_TYPE_TOOLTIP).
std::string viewable_tooltips() {
  return run(
      "for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do"
      " xwininfo -id $w | grep -q 'IsViewable' &&"
      " xprop -id $w _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && echo $w; done");
}

TEST_F(AppGuiTest, TheTooltipFollowsItsTextAndGivesWayToTheMenu) {
  const auto r = numbers(app_->ask("tray"));
  ASSERT_GE(r.size(), 4U);
  const std::string x = std::to_string(static_cast<int>(r[0] + r[2] / 2));
  const std::string y = std::to_string(static_cast<int>(r[1] + r[3] / 2));
  // Resting on the icon brings its tooltip up.
  run("xdotool mousemove " + x + " " + y + " mousemove_relative 1 0");
  std::string tips;
  for (int i = 0; i < 50 && tips.empty(); ++i) {
    AppProcess::pause(100);
    tips = viewable_tooltips();
  }
  ASSERT_FALSE(tips.empty()) << "no tooltip over the tray icon";
  // The shown tooltip follows the text, as a running timer's seconds go on.
  for (const std::string text : {"Project — 0:08", "Project — 0:09"}) {
    ASSERT_TRUE(bridge_call(*app_, "plugin:tray|set_tooltip",
                            "{rid: 'control-tray-v2', tooltip: '" + text + "'}")
                    .contains("ok"));
    EXPECT_EQ(app_->ask_until("tooltip-shown", [&](auto& a) { return a == text; }), text);
  }

  run("xdotool click 3");
  ASSERT_EQ(app_->ask_until("menu-shown", [](auto& a) { return a == "1"; }), "1");
  // A running timer changes the text every second, which must not bring the
  // tooltip back over the menu.
  for (int i = 0; i < 20; ++i) {
    const nlohmann::json answer = bridge_call(
        *app_, "plugin:tray|set_tooltip",
        "{rid: 'control-tray-v2', tooltip: 'Project — 0:" + std::to_string(10 + i) + "'}");
    ASSERT_TRUE(answer.contains("ok")) << answer;
    AppProcess::pause(100);
    tips = viewable_tooltips();
    if (!tips.empty() && i >= 5) break;
  }
  EXPECT_EQ(tips, "") << "the tooltip is drawn over the open menu";
  run("xdotool key Escape");
}

// What a user sees in a terminal at a normal start: nothing alarming.
TEST_F(AppGuiTest, ANormalStartPrintsNoCriticalAndNoError) {
  AppProcess::pause(2000);  // past the tray's embedding and the first paint
  const std::string log = app_->log();
  EXPECT_EQ(log.find("-CRITICAL"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_EQ(log.find("-WARNING"), std::string::npos) << log;
}

TEST_F(AppGuiTest, BridgeRoundTripAndIdleTimeThatInputResets) {
  const nlohmann::json refused = bridge_call(*app_, "show_panel_at", "{x: 'left', y: 1}");
  ASSERT_TRUE(refused.is_object()) << refused;
  EXPECT_EQ(refused["id"], 900001);
  EXPECT_NE(refused.value("err", "").find("`x`"), std::string::npos) << refused;
  EXPECT_EQ(
      bridge_call(*app_, "plugin:window|set_decorations", "{label: 'panel'}").value("err", ""),
      "Command plugin:window|set_decorations not allowed by ACL");

  run("xdotool mousemove 5 5");
  AppProcess::pause(2200);
  const nlohmann::json idle = bridge_call(*app_, "get_idle_time", "{}");
  ASSERT_TRUE(idle.contains("ok")) << idle;
  EXPECT_GE(idle["ok"].get<int>(), 2);
  run("xdotool mousemove 50 50");
  const nlohmann::json reset = bridge_call(*app_, "get_idle_time", "{}");
  ASSERT_TRUE(reset.contains("ok")) << reset;
  EXPECT_LE(reset["ok"].get<int>(), 1);

  // The test builds' override holds against input until it is switched off.
  EXPECT_EQ(app_->ask("idle 90s"), "bad seconds");
  ASSERT_EQ(app_->ask("idle 90"), "ok");
  run("xdotool mousemove 5 5");
  EXPECT_EQ(bridge_call(*app_, "get_idle_time", "{}").value("ok", -1), 90);
  ASSERT_EQ(app_->ask("idle off"), "ok");
  run("xdotool mousemove 50 50");
  EXPECT_LE(bridge_call(*app_, "get_idle_time", "{}").value("ok", -1), 1);
}

TEST_F(AppGuiTest, TheMessageEndpointTakesOnlyPostsAndHandlesTheirLinesInOrder) {
  const std::string answer = app_->ask(
      "eval const t = window.__TALLYDEN__; const prev = t.reply; const got = [];"
      " const done = new Promise((resolve) => { t.reply = (m) => {"
      " const o = typeof m === 'string' ? JSON.parse(m) : m;"
      " if (o.id >= 900002) { got.push(o.id); if (got.length === 2) { t.reply = prev; resolve(); } "
      "}"
      " else if (prev) prev(m); }; });"
      " const call = (id) => JSON.stringify({id, cmd: 'get_idle_time', args: {}});"
      " const get = (await fetch(t.endpoint)).status;"
      " const elsewhere = (await fetch('/index.html', {method: 'POST', body: call(1)})).status;"
      " const posted = (await fetch(t.endpoint, {method: 'POST',"
      " body: [call(900002), 'not json', call(900003)].join('\\n')})).status;"
      " await done; return [get, elsewhere, posted, ...got].join(' ');");
  EXPECT_EQ(answer, "\"405 405 204 900002 900003\"") << app_->log();
}

TEST_F(AppGuiTest, OpenUrlStartsTheDefaultHandlerWithTheAddressAsOneArgument) {
  // A stand-in for the desktop's handler that records its arguments.
  const std::string bin = app_->folder() + "/bin";
  run("mkdir -p " + bin);
  // It also notes the web view's own settings if it inherited any: the
  // browser it starts would run with them.
  std::ofstream(bin + "/xdg-open")
      << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> " << app_->folder()
      << "/opened\nenv | grep -E '^(JSC_useJIT|Malloc|WEBKIT_[A-Z0-9_]+)=' >> " << app_->folder()
      << "/opened\n";
  run("chmod +x " + bin + "/xdg-open");
  AppProcess app({{"PATH", bin + ":" + std::string(std::getenv("PATH"))}});
  ASSERT_EQ(app.ask_until("page", [](auto& a) { return a == "1"; }), "1");
  bridge_call(app, "open_url",
              "{url: 'https://example.com/a b;$(touch " + app_->folder() + "/pwned)'}");
  bridge_call(app, "open_url", "{url: 'HTTPS://example.com/'}");
  bridge_call(app, "open_url", "{url: 'file:///etc/passwd'}");
  std::string opened;
  for (int i = 0; i < 50 && opened.empty(); ++i) {
    AppProcess::pause(100);
    opened = run("cat " + app_->folder() + "/opened 2>/dev/null");
  }
  AppProcess::pause(300);
  opened = run("cat " + app_->folder() + "/opened 2>/dev/null");
  EXPECT_EQ(opened, "[https://example.com/a b;$(touch " + app_->folder() + "/pwned)]");
  EXPECT_EQ(run("ls " + app_->folder() + "/pwned 2>/dev/null"), "");
}

TEST_F(AppGuiTest, ASecondCopyAddsASecondTrayIcon) {
  AppProcess second;
  const std::string tray2 =
      second.ask_until("tray", [](auto& a) { return a.ends_with("embedded"); });
  ASSERT_TRUE(tray2.ends_with("embedded")) << second.log();
  const auto a = numbers(app_->ask("tray"));
  const auto b = numbers(tray2);
  ASSERT_GE(a.size(), 2U);
  ASSERT_GE(b.size(), 2U);
  EXPECT_NE(a[0], b[0]) << "each copy has its own icon in the tray";
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(second.running());
}

// A start on the profile of a running copy hands over to it: the running
// copy shows its panel, the later start ends at once with 0, and only one
// copy (one timer) runs.
TEST_F(AppGuiTest, ASecondStartOnTheSameProfileShowsTheRunningPanelAndEnds) {
  const std::string id = window_named("Tallyden");
  run("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4");
  ASSERT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("hidden"); })
                  .starts_with("hidden"));
  AppProcess second({}, app_->folder());
  second.keep_folder();  // the running copy's
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(10)), 0) << second.log();
  EXPECT_NE(second.log().find("another copy is running; it shows its panel"), std::string::npos)
      << second.log();
  EXPECT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("visible"); })
                  .starts_with("visible"))
      << app_->log();
  EXPECT_TRUE(app_->running());
}

// The web processes the program started: its direct children named after
// WebKit's web process.
std::vector<pid_t> web_processes(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    out.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return out;
}

// The environment of each of those processes.
std::vector<std::vector<std::string>> web_process_environments(pid_t parent) {
  std::vector<std::vector<std::string>> out;
  for (const pid_t pid : web_processes(parent)) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> vars;
    for (std::string var; std::getline(environ, var, '\0');) vars.push_back(var);
    out.push_back(std::move(vars));
  }
  return out;
}

// A page that comes back after its process ended gets the host's state and
// talks to it again: the request the old document left waiting is let go.
TEST_F(AppGuiTest, APageReloadedAfterItsProcessEndedGetsItsStateAgain) {
  const std::vector<pid_t> before = web_processes(app_->pid());
  ASSERT_EQ(before.size(), 1U) << app_->log();
  ASSERT_EQ(::kill(before[0], SIGKILL), 0);
  std::vector<pid_t> after;
  for (int i = 0; i < 100 && (after.empty() || after == before); ++i) {
    AppProcess::pause(100);
    after = web_processes(app_->pid());
  }
  ASSERT_EQ(after.size(), 1U) << app_->log();
  EXPECT_NE(after, before);
  EXPECT_EQ(app_->ask_until("eval return !!document.querySelector('[data-testid=signin-view]');",
                            [](auto& a) { return a == "true"; }),
            "true")
      << app_->log();
  EXPECT_TRUE(bridge_call(*app_, "get_idle_time", "{}").contains("ok")) << app_->log();
}

// A page whose process dies at every load is reloaded a few times, then the
// window shows its own notice instead of reloading forever; its button loads
// the page again, which then works as before.
TEST_F(AppGuiTest, APageWhoseProcessKeepsDyingGivesWayToANoticeThatTriesAgain) {
  // The panel is shown at start here: the user sees what happens.
  ASSERT_TRUE(app_->ask_until("window", [](auto& a) { return a.starts_with("visible"); })
                  .starts_with("visible"));
  // Each new web process is ended only once it has loaded the page, never
  // while it starts: WebKit aborts the whole program when its new process
  // dies before reporting back. Until the notice shows: three reloads in a
  // row (after 0.5, 1 and 2 s), then the notice.
  int kills = 0;
  for (std::string content = "page"; kills < 6;) {
    bool loaded = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded && content == "page" && std::chrono::steady_clock::now() < give_up) {
      loaded = app_->ask("eval return 1;", std::chrono::milliseconds(500)) == "1";
      if (!loaded) {
        content = app_->ask("content");
        AppProcess::pause(50);
      }
    }
    if (content != "page") break;
    ASSERT_TRUE(loaded) << "the reloaded page never answered" << app_->log();
    // The process that answered may still be taking over from the one ended
    // before it; wait until it is the only one.
    std::vector<pid_t> now = web_processes(app_->pid());
    for (int i = 0; i < 50 && now.size() != 1U; ++i) {
      AppProcess::pause(100);
      now = web_processes(app_->pid());
    }
    ASSERT_EQ(now.size(), 1U) << app_->log();
    ASSERT_EQ(::kill(now[0], SIGKILL), 0);
    ++kills;
    content = app_->ask_until(
        "content", [](auto& a) { return a != "page"; }, std::chrono::milliseconds(300));
  }
  EXPECT_EQ(kills, 4) << "three reloads, then the notice";
  const auto button =
      numbers(app_->ask_until("content", [](auto& a) { return a.starts_with("notice "); }));
  ASSERT_EQ(button.size(), 4U) << app_->ask("content") << app_->log();
  AppProcess::pause(3'000);
  EXPECT_TRUE(web_processes(app_->pid()).empty()) << "no reload behind the notice";

  run("xdotool mousemove " + std::to_string(static_cast<int>(button[0] + button[2] / 2)) + " " +
      std::to_string(static_cast<int>(button[1] + button[3] / 2)) + " click 1");
  EXPECT_EQ(app_->ask_until("content", [](auto& a) { return a == "page"; }), "page");
  EXPECT_EQ(app_->ask_until("eval return !!document.querySelector('[data-testid=signin-view]');",
                            [](auto& a) { return a == "true"; }),
            "true")
      << app_->log();
  EXPECT_TRUE(bridge_call(*app_, "get_idle_time", "{}").contains("ok")) << app_->log();
}

// The web process starts with the settings the program gives it (which other
// programs it starts do not get): JavaScriptCore's interpreter (the compilers'
// code and memory are the largest part of what the page would add), the
// system's allocator, and no poller of the system's memory.
TEST_F(AppGuiTest, TheWebProcessStartsWithTheProgramsSettings) {
  const auto environments = web_process_environments(app_->pid());
  ASSERT_EQ(environments.size(), 1U) << app_->log();
  for (const char* setting :
       {"JSC_useJIT=0", "Malloc=1", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1"}) {
    EXPECT_NE(std::find(environments[0].begin(), environments[0].end(), setting),
              environments[0].end())
        << setting;
  }
}

// The host draws nothing with the GPU and keeps GL drivers out of its
// process; the web process, which paints, starts with the driver list of the
// environment the program was started from: none, or the one the user gave.
TEST_F(AppGuiTest, OnlyTheWebProcessOpensAGlDriver) {
  const auto gl_driver_mapped = [](pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("_dri.so") != std::string::npos || line.find("libEGL_") != std::string::npos ||
          line.find("libLLVM") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto vendor_files = [](pid_t app) {
    const auto environments = web_process_environments(app);
    std::vector<std::string> found;
    for (const auto& vars : environments) {
      for (const auto& var : vars) {
        if (var.starts_with("__EGL_VENDOR_LIBRARY_FILENAMES=")) found.push_back(var);
      }
    }
    return std::make_pair(environments.size(), found);
  };
  EXPECT_FALSE(gl_driver_mapped(app_->pid()));
  EXPECT_EQ(vendor_files(app_->pid()), std::make_pair(std::size_t{1}, std::vector<std::string>{}));

  const std::string given = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";
  AppProcess second({{"__EGL_VENDOR_LIBRARY_FILENAMES", given}});
  ASSERT_EQ(second.ask_until("page", [](auto& a) { return a == "1"; }), "1") << second.log();
  EXPECT_FALSE(gl_driver_mapped(second.pid()));
  EXPECT_EQ(vendor_files(second.pid()),
            std::make_pair(std::size_t{1},
                           std::vector<std::string>{"__EGL_VENDOR_LIBRARY_FILENAMES=" + given}));
}

TEST(AppStart, WithoutADisplayEndsWithAFatalErrorOnStandardError) {
  const std::string out =
      run("env -u DISPLAY -u WAYLAND_DISPLAY " TALLYDEN_APP_PATH " 2>&1; echo \"exit=$?\"");
  EXPECT_NE(out.find("tallyden: fatal: cannot open the display"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
}

}  // namespace
}  // namespace tallyden::testing
