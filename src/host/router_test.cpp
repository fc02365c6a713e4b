#include "host/router.h"

#include <gtest/gtest.h>

#include "config/permission_set.h"
#include "host/host.h"
#include "host/loading_core.h"
#include "platform/fake/fake_platform.h"
#include "runtime/virtual_loop.h"

namespace tallyden::host {
namespace {

using config::Origin;
using Calls = std::vector<std::string>;

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel_.visible_ = false;
    platform::Monitor m{
        .name = "m", .bounds = {{0, 0}, {1920, 1080}}, .work_area = {{0, 0}, {1920, 1040}}};
    fake_.windows_.monitors_ = std::vector<platform::Monitor>{m};
    fake_.windows_.primary_ = m;
    ASSERT_EQ(host_.start(), std::nullopt);
    panel_.calls_.clear();
  }
  CommandResult call(const std::string& name, const json& args = json::object(),
                     std::string label = "panel", Origin origin = Origin::kLocal) {
    return host_.router().invoke(name, args, {.window_label = std::move(label), .origin = origin});
  }

  VirtualLoop loop_;
  platform::FakePlatform fake_;
  platform::FakeWindow& panel_ = fake_.add_window("panel", {660, 395});
  LoadingCore core_;
  config::UnsupportedLoginItem login_;
  config::UnsupportedUpdater updater_;
  Host host_{fake_, loop_, core_, login_, updater_};
};

TEST_F(RouterTest, HostCommandsRunWithDecodedArguments) {
  CommandResult r = call("show_panel_at", {{"x", 100.9}, {"y", 5}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_EQ(panel_.calls_, (Calls{"move 1252,637", "show", "focus"}));
  EXPECT_EQ(call("hide_panel").value(), nullptr);
  EXPECT_FALSE(panel_.visible_);

  EXPECT_EQ(call("open_url", {{"url", "https://app.tallyden.com"}}).value(), nullptr);
  EXPECT_EQ(fake_.system_.opened_, Calls{"https://app.tallyden.com"});

  fake_.system_.ticks_ = platform::System::InputTicks{.now = 9000, .last_input = 1000};
  EXPECT_EQ(call("get_idle_time").value(), 8);
  fake_.system_.exe_ = "/usr/bin/tallyden";
  EXPECT_EQ(call("is_translocated").value(), false);
  // Own commands need no permission entry, whatever the caller.
  EXPECT_TRUE(call("hide_panel", json::object(), "other", Origin::kRemote).is_ok());
}

TEST_F(RouterTest, BadArgumentsAreRejectedNamingArgumentAndCommandAndNothingRuns) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> must_contain;
  };
  const std::vector<Case> cases = {
      {"show_panel_at", {{"x", "10"}, {"y", 5}}, {"`x`", "show_panel_at", "string"}},
      {"show_panel_at", {{"x", 10}}, {"`y`", "show_panel_at", "missing"}},
      {"show_panel_at", {{"x", "a"}, {"y", "b"}}, {"`x`"}},  // x decoded first
      {"show_panel_at", json::array(), {"`x`"}},
      {"show_panel_at", {{"x", 1}, {"y", nullptr}}, {"`y`"}},
      {"open_url", json::object(), {"`url`", "open_url"}},
      {"open_url", {{"url", 5}}, {"`url`", "open_url", "string"}},
  };
  for (const Case& c : cases) {
    CommandResult r = call(c.name, c.args);
    ASSERT_FALSE(r.is_ok()) << c.args.dump();
    for (const std::string& part : c.must_contain) {
      EXPECT_NE(r.error_text().find(part), std::string::npos) << r.error_text();
    }
  }
  EXPECT_TRUE(panel_.calls_.empty());
  EXPECT_TRUE(fake_.system_.opened_.empty());
}

TEST_F(RouterTest, NamesAreExactAndUnknownOnesAreNotFound) {
  for (const char* name : {"Show_panel_at", "HIDE_PANEL", "get_idle_time ", "",
                           "plugin:", "plugin:window", "plugin:nope|x", "plugin:Window|set_size"}) {
    CommandResult r = call(name);
    ASSERT_FALSE(r.is_ok()) << name;
    EXPECT_EQ(r.error_text(), "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(panel_.calls_.empty());
}

TEST_F(RouterTest, PermissionSetGatesModuleCommands) {
  CommandResult r =
      call("plugin:window|set_size",
           {{"label", "panel"}, {"value", {{"Logical", {{"width", 660}, {"height", 600}}}}}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(panel_.calls_, Calls{"size 660x600"});

  for (const char* name : {"plugin:window|set_decorations", "plugin:window|close",
                           "plugin:window|set_title", "plugin:window|set_always_on_top"}) {
    EXPECT_EQ(call(name, {{"label", "panel"}}).error_text(),
              "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_EQ(call("plugin:window|set_size", {{"label", "panel"}}, "settings").error_text(),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(call("plugin:window|show", {{"label", "panel"}}, "panel", Origin::kRemote).error_text(),
            "Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(panel_.calls_.size(), 1U);
}

TEST_F(RouterTest, EveryGrantedCommandBelongsToAModuleAndAnswers) {
  for (std::string_view name : config::granted_commands()) {
    if (name == "plugin:process|exit" || name == "plugin:process|restart") continue;
    CommandResult r = call(std::string(name), {{"label", "panel"}});
    if (!r.is_ok()) {
      EXPECT_EQ(r.error_text().find("not found"), std::string::npos) << name;
      EXPECT_EQ(r.error_text().find("not allowed"), std::string::npos) << name;
    }
  }
}

TEST_F(RouterTest, ModulesAnswerTheirCommands) {
  EXPECT_EQ(call("plugin:app|version").value(), "1.0.4");
  EXPECT_EQ(call("plugin:app|name").value(), "Tallyden");
  EXPECT_EQ(call("plugin:app|identifier").value(), "com.tallyden.desktop");
  EXPECT_EQ(call("plugin:window|title", {{"label", "panel"}}).value(), "Tallyden");
  EXPECT_EQ(call("plugin:window|outer_size", {{"label", "panel"}}).value(),
            (json{{"width", 660}, {"height", 395}}));
  EXPECT_EQ(call("plugin:window|is_minimizable", {{"label", "panel"}}).value(), false);
  EXPECT_FALSE(call("plugin:window|set_resizable", {{"label", "panel"}, {"value", "yes"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|set_resizable", {{"label", "panel"}, {"value", true}}).is_ok());
  EXPECT_TRUE(panel_.resizable_);
  EXPECT_FALSE(call("plugin:window|center", {{"label", "nope"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|center", {{"label", "panel"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|start_dragging", {{"label", "panel"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", {{"label", "panel"}}).is_ok());
  EXPECT_EQ(panel_.calls_, (Calls{"resizable on", "center", "drag", "toggle maximize"}));

  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "control-tray-v2"}}).value(), "control-tray-v2");
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "other"}}).value(), nullptr);
  EXPECT_TRUE(
      call("plugin:tray|set_tooltip", {{"rid", "control-tray-v2"}, {"tooltip", "Acme 0:05"}})
          .is_ok());
  EXPECT_EQ(fake_.tray_.icon_->tooltip_, "Acme 0:05");

  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b", "../c"}}}).value(), "/a/c");
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b.txt"}}).value(), "b.txt");

  CommandResult autostart = call("plugin:autostart|is_enabled");
  ASSERT_FALSE(autostart.is_ok());
  EXPECT_NE(autostart.error_text().find("not supported"), std::string::npos);
  EXPECT_NE(call("plugin:updater|check").error_text().find("not supported"), std::string::npos);
  EXPECT_NE(call("plugin:menu|new").error_text().find("not supported"), std::string::npos);

  EXPECT_TRUE(call("plugin:process|exit", {{"code", 3}}).is_ok());
  EXPECT_EQ(fake_.system_.exit_code_, 3);
}

}  // namespace
}  // namespace tallyden::host
