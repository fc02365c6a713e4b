// The real program beside a real StatusNotifier host: xfce4-panel with its
// status tray plugin, on an X display and a D-Bus session bus of this test's
// own (so that the XEmbed tray of the surrounding desktop is left alone).
// The test speaks to the item and the panel's watcher over D-Bus as a host does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_process.h"
#include "config/identity.h"

extern char** environ;

namespace tallyden::testing {
namespace {

using std::chrono::seconds;

// A child process started with this process's environment; ended (SIGTERM)
// when the handle goes.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& log) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) AppProcess::pause(50);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Polls GET until its answer contains PART; the last answer.
std::string poll(const std::function<std::string()>& get, const std::string& part,
                 std::chrono::milliseconds timeout = seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string out;
  do {
    out = get();
    if (out.find(part) != std::string::npos) return out;
    AppProcess::pause(100);
  } while (std::chrono::steady_clock::now() < end);
  return out;
}

constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// One X display (Xvfb) and one session bus for the whole binary.
class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/tallyden-sni.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    int n = 300 + static_cast<int>(getpid() % 200);
    while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
      ++n;
    }
    const std::string display = ":" + std::to_string(n);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                                 "-noreset"},
        dir_ + "/xvfb.log");
    ASSERT_TRUE(xvfb_->started());
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_EQ(poll([] { return run("xdpyinfo >/dev/null 2>&1 && echo up"); }, "up", seconds(10)),
              "up")
        << "no Xvfb";

    // The panel reads its layout through xfconfd, which the bus starts with
    // the bus's environment: the configuration folder is set first.
    const std::string config = dir_ + "/config/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/xfce4-panel.xml") << kPanelConfig;
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    std::istringstream bus(run("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::string address;
    ASSERT_TRUE(std::getline(bus, address) && bus >> bus_pid_) << "no dbus-daemon";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  void TearDown() override {
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    xvfb_.reset();
    std::filesystem::remove_all(dir_);
  }

  static const std::string& dir() { return dir_; }

 private:
  static inline std::string dir_;
  std::unique_ptr<Child> xvfb_;
  pid_t bus_pid_ = -1;
};

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

std::string gdbus(const std::string& arguments) {
  return run("gdbus call --session " + arguments + " 2>&1");
}

std::string registered_items() {
  return gdbus(
      "-d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "
      "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
      "RegisteredStatusNotifierItems");
}

class AppSniGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(PrivateDesktop::dir())) << "no private desktop";
    start_panel();
    // The panel, mapped and drawn, without the mark before the program starts.
    ASSERT_TRUE(panel_shows_mark(false)) << "the panel shows the mark already";
    app_ = std::make_unique<AppProcess>();
    ASSERT_EQ(app_->ask_until(
                  "page", [](auto& a) { return a == "1"; }, seconds(30)),
              "1")
        << app_->log();
    const std::string kind = app_->ask_until(
        "tray-kind", [](auto& a) { return a.starts_with("sni "); }, seconds(20));
    ASSERT_TRUE(kind.starts_with("sni ")) << kind << "\n" << app_->log();
    bus_name_ = kind.substr(4);
  }
  void TearDown() override {
    app_.reset();
    panel_.reset();
  }

  void start_panel() {
    panel_ = std::make_unique<Child>(
        std::vector<std::string>{"xfce4-panel", "--disable-wm-check", "--sm-client-disable"},
        PrivateDesktop::dir() + "/panel.log");
    ASSERT_TRUE(panel_->started());
  }

  std::string item(const std::string& method_and_arguments) {
    return gdbus("-d " + bus_name_ + " -o /StatusNotifierItem -m " + method_and_arguments);
  }
  std::string menu(const std::string& method_and_arguments) {
    return gdbus("-d " + bus_name_ + " -o /MenuBar -m com.canonical.dbusmenu." +
                 method_and_arguments);
  }
  std::string window(const std::string& state) {
    return app_->ask_until("window", [&](auto& a) { return a.starts_with(state + " "); });
  }

  // Whether the panel's pixels hold the mark's two main colours (its flat
  // areas keep them at any size) matches `expected`, within 10 s.
  static bool panel_shows_mark(bool expected) {
    const auto colours = mark_colours();
    const std::string path = PrivateDesktop::dir() + "/panel.rgb";
    const auto end = std::chrono::steady_clock::now() + seconds(10);
    do {
      const std::string id = run("xdotool search --onlyvisible --class xfce4-panel | head -1");
      if (!id.empty() &&
          run("import -window " + id + " -depth 8 'rgb:" + path + "' && echo ok") == "ok") {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> rgb((std::istreambuf_iterator<char>(in)), {});
        int found = 0;
        for (const auto& c : colours) {
          for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            if (std::abs(static_cast<std::uint8_t>(rgb[i]) - c[0]) <= 6 &&
                std::abs(static_cast<std::uint8_t>(rgb[i + 1]) - c[1]) <= 6 &&
                std::abs(static_cast<std::uint8_t>(rgb[i + 2]) - c[2]) <= 6) {
              ++found;
              break;
            }
          }
        }
        if ((found == static_cast<int>(colours.size())) == expected && !rgb.empty()) return true;
      }
      AppProcess::pause(200);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // The two most frequent opaque colours of the application mark.
  static std::vector<std::array<int, 3>> mark_colours() {
    std::map<std::array<int, 3>, int> count;
    for (std::size_t i = 0; i + 3 < sizeof config::kAppIconRgba; i += 4) {
      if (config::kAppIconRgba[i + 3] != 255) continue;
      ++count[{config::kAppIconRgba[i], config::kAppIconRgba[i + 1], config::kAppIconRgba[i + 2]}];
    }
    std::vector<std::pair<int, std::array<int, 3>>> ranked;
    for (const auto& [colour, n] : count) ranked.emplace_back(n, colour);
    std::sort(ranked.rbegin(), ranked.rend());
    std::vector<std::array<int, 3>> out;
    for (std::size_t i = 0; i < 2 && i < ranked.size(); ++i) out.push_back(ranked[i].second);
    return out;
  }

  std::unique_ptr<Child> panel_;
  std::unique_ptr<AppProcess> app_;
  std::string bus_name_;
};

TEST_F(AppSniGuiTest, ThePanelShowsTheItemAndActivateTogglesTheWindow) {
  const std::string items = poll(registered_items, bus_name_);
  EXPECT_NE(items.find(bus_name_), std::string::npos) << items;
  // The host draws the mark from the item's pixmaps (the icon is not installed here).
  EXPECT_TRUE(panel_shows_mark(true));
  // No XEmbed icon beside it: the panel would show the mark twice.
  EXPECT_EQ(app_->ask("tray"), "none");
  EXPECT_EQ(item("org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title"),
            "(<'Tallyden'>,)");
  EXPECT_EQ(item("org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip"),
            "(<('', @a(iiay) [], 'Tallyden', '')>,)");

  // Shown at start; the host's click hides it, the next shows it again.
  ASSERT_TRUE(window("visible").starts_with("visible"));
  EXPECT_EQ(item("org.kde.StatusNotifierItem.Activate 1500 10"), "()");
  EXPECT_TRUE(window("hidden").starts_with("hidden")) << app_->log();
  // A host that gives 0,0: the pointer's place chooses the monitor.
  run("xdotool mousemove 1500 5");
  EXPECT_EQ(item("org.kde.StatusNotifierItem.Activate 0 0"), "()");
  EXPECT_TRUE(window("visible").starts_with("visible")) << app_->log();

  // A host that cannot draw menus asks the item to show its own.
  EXPECT_EQ(item("org.kde.StatusNotifierItem.ContextMenu 1500 10"), "()");
  EXPECT_EQ(app_->ask_until("menu-shown", [](auto& a) { return a == "1"; }), "1");
  EXPECT_TRUE(window("visible").starts_with("visible")) << "a right click does not toggle";
  run("xdotool key Escape");
  EXPECT_EQ(app_->ask_until("menu-shown", [](auto& a) { return a == "0"; }), "0");
}

TEST_F(AppSniGuiTest, QuitFromTheHostsMenuExitsWithZero) {
  const std::string layout = menu("GetLayout -- 0 -1 '[]'");
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(layout, m,
                      std::regex(R"(<\((\d+), \{'label': <'Quit Tallyden'>, 'enabled': <true>, )"
                                 R"('shortcut': <\[\['Control', 'q'\]\]>\})"));
    return m;
  }();
  ASSERT_FALSE(found.empty()) << layout;
  EXPECT_NE(layout.find("'Open Tallyden'"), std::string::npos) << layout;
  EXPECT_EQ(menu("Event " + found[1].str() + " clicked '<0>' 0"), "()");
  EXPECT_EQ(app_->wait_exit(seconds(10)), 0) << app_->log();
}

TEST_F(AppSniGuiTest, APanelRestartMovesTheIconToXembedAndBack) {
  ASSERT_NE(poll(registered_items, bus_name_).find(bus_name_), std::string::npos);
  panel_->stop();
  // No watcher: the program offers an XEmbed icon (no tray holds it here).
  EXPECT_EQ(app_->ask_until("tray-kind", [](auto& a) { return a == "xembed"; }), "xembed");
  start_panel();
  EXPECT_EQ(app_->ask_until(
                "tray-kind", [](auto& a) { return a.starts_with("sni "); }, seconds(20)),
            "sni " + bus_name_);
  const std::string items = poll(registered_items, bus_name_);
  EXPECT_NE(items.find(bus_name_), std::string::npos) << items;
  EXPECT_EQ(app_->ask("tray"), "none");
}

}  // namespace
}  // namespace tallyden::testing
