/*
 * Sends commands through the router of a fully started Host built on fakes, and checks both the
 * answers and what reached the fake window, system, tray and updater. The call helper uses the
 * synchronous path; start uses the asynchronous one and returns a slot that stays empty until the
 * answer arrives. Time moves only when a test advances the virtual loop, so a test can tell an
 * immediate answer from a delayed one. The last test builds a router of its own to try an updater
 * that is not supported.
 */
#include "host/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "config/permission_set.h"
#include "host/fake_updater.h"
#include "host/host.h"
#include "host/loading_core.h"
#include "platform/fake/fake_platform.h"
#include "runtime/virtual_loop.h"

namespace tallyden::host {
namespace {

using config::Origin;
using Calls = std::vector<std::string>;
using Answer = std::shared_ptr<std::optional<CommandResult>>;

// Both parameters are by value, so the coroutine keeps the task and a share of the slot while it
// is suspended.
Task<void> capture(Task<CommandResult> task, Answer out) {
  *out = co_await std::move(task);
}

class RouterTest : public ::testing::Test {
 protected:
  // The panel and monitors are set before the host starts. The recorded calls are cleared after
  // it, so that a test sees only the calls it causes itself.
  void SetUp() override {
    panel_.visible_ = false;
    platform::Monitor m{
        .name = "m", .bounds = {{0, 0}, {1920, 1080}}, .work_area = {{0, 0}, {1920, 1040}}};
    fake_.windows_.monitors_ = std::vector<platform::Monitor>{m};
    fake_.windows_.primary_ = m;
    ASSERT_EQ(host_.start(), std::nullopt);
    panel_.calls_.clear();
  }
  // The defaults are the local panel, the caller to which the permission set grants commands;
  // tests of refusals pass another label or origin.
  CommandResult call(const std::string& name, const json& args = json::object(),
                     std::string label = "panel", Origin origin = Origin::kLocal) {
    return host_.router().invoke(name, args, {.window_label = std::move(label), .origin = origin});
  }
  // Starts the call on the asynchronous path; the answer appears once it is
  // ready.
  Answer start(const std::string& name, const json& args = json::object(),
               std::string label = "panel", Origin origin = Origin::kLocal) {
    // Shared between the test and the coroutine. An empty optional means no answer yet, which
    // differs from an answer that holds an error.
    auto out = std::make_shared<std::optional<CommandResult>>();
    spawn(capture(host_.router().invoke_async(name, args,
                                              {.window_label = std::move(label), .origin = origin}),
                  out));
    return out;
  }

  // The order matters: panel_ refers into fake_, updater_ takes loop_, and host_ takes all the
  // others by reference. Being last, host_ is built after them and destroyed before them.
  VirtualLoop loop_;
  platform::FakePlatform fake_;
  platform::FakeWindow& panel_ = fake_.add_window("panel", {660, 395});
  LoadingCore core_;
  config::UnsupportedLoginItem login_;
  FakeUpdater updater_{loop_};
  Host host_{fake_, loop_, core_, login_, updater_};
};

TEST_F(RouterTest, HostCommandsRunWithDecodedArguments) {
  // The fraction is dropped, so the point is (100, 5) on the only monitor. The panel goes to 1920
  // - 660 - 8 = 1252 and 1040 - 395 - 8 = 637.
  CommandResult r = call("show_panel_at", {{"x", 100.9}, {"y", 5}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  // A command with nothing to report answers JSON null, which still counts as success.
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_EQ(panel_.calls_, (Calls{"move 1252,637", "show", "focus"}));
  EXPECT_EQ(call("hide_panel").value(), nullptr);
  EXPECT_FALSE(panel_.visible_);

  EXPECT_EQ(call("open_url", {{"url", "https://app.tallyden.com"}}).value(), nullptr);
  EXPECT_EQ(fake_.system_.opened_, Calls{"https://app.tallyden.com"});

  // The gap of 9000 - 1000 = 8000 ticks is answered as 8.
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
  // The parts are looked for separately, so the cases fix what the error names and not its full
  // wording. The array stands for arguments that are not an object, and the null `y` has to count
  // as missing.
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
  // Checked after all the cases: even the ones with a valid `x` have moved nothing.
  EXPECT_TRUE(panel_.calls_.empty());
  EXPECT_TRUE(fake_.system_.opened_.empty());
}

TEST_F(RouterTest, NamesAreExactAndUnknownOnesAreNotFound) {
  // Covers wrong case, a trailing space, an empty name, a prefix without a module, a module
  // without a bar, an unknown module and a module name in the wrong case. Each is echoed unchanged
  // in the error.
  for (const char* name : {"Show_panel_at", "HIDE_PANEL", "get_idle_time ", "",
                           "plugin:", "plugin:window", "plugin:nope|x", "plugin:Window|set_size"}) {
    CommandResult r = call(name);
    ASSERT_FALSE(r.is_ok()) << name;
    EXPECT_EQ(r.error_text(), "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(panel_.calls_.empty());
}

TEST_F(RouterTest, PermissionSetGatesModuleCommands) {
  // The size is nested under its unit, `Logical`, inside `value`. This granted call is the
  // baseline for the refusals below.
  CommandResult r =
      call("plugin:window|set_size",
           {{"label", "panel"}, {"value", {{"Logical", {{"width", 660}, {"height", 600}}}}}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(panel_.calls_, Calls{"size 660x600"});

  // The window module does have these commands, otherwise the text would be "not found". The
  // refusal comes before the module is called.
  for (const char* name : {"plugin:window|set_decorations", "plugin:window|close",
                           "plugin:window|set_title", "plugin:window|set_always_on_top"}) {
    EXPECT_EQ(call(name, {{"label", "panel"}}).error_text(),
              "Command " + std::string(name) + " not allowed by ACL");
  }
  // The command that just succeeded is refused for another window label, and below a remote origin
  // is refused even with the label `panel`. A grant depends on both.
  EXPECT_EQ(call("plugin:window|set_size", {{"label", "panel"}}, "settings").error_text(),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(call("plugin:window|show", {{"label", "panel"}}, "panel", Origin::kRemote).error_text(),
            "Command plugin:window|show not allowed by ACL");
  // The one entry is the first set_size; no refused call got through to the window.
  EXPECT_EQ(panel_.calls_.size(), 1U);
}

TEST_F(RouterTest, EveryGrantedCommandBelongsToAModuleAndAnswers) {
  for (std::string_view name : config::granted_commands()) {
    // Left out of the sweep; exit is called on its own in the next test.
    if (name == "plugin:process|exit" || name == "plugin:process|restart") continue;
    CommandResult r = call(std::string(name), {{"label", "panel"}});
    // Many commands need more than a label, so an argument error is accepted here. The two texts
    // that are not accepted would mean that a granted name has no module command, or that the
    // local panel may not call it.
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
  // Text is not taken for a boolean. The refused call leaves no entry in the list compared below.
  EXPECT_FALSE(call("plugin:window|set_resizable", {{"label", "panel"}, {"value", "yes"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|set_resizable", {{"label", "panel"}, {"value", true}}).is_ok());
  EXPECT_TRUE(panel_.resizable_);
  EXPECT_FALSE(call("plugin:window|center", {{"label", "nope"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|center", {{"label", "panel"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|start_dragging", {{"label", "panel"}}).is_ok());
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", {{"label", "panel"}}).is_ok());
  // Only the operations that succeeded appear, in call order. The title, size and minimizable
  // queries are not recorded, nor is the call for the unknown label.
  EXPECT_EQ(panel_.calls_, (Calls{"resizable on", "center", "drag", "toggle maximize"}));

  // The tray's id doubles as its handle: get_by_id answers the id itself, and set_tooltip takes it
  // as `rid`. An unknown id is a successful null, not an error.
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "control-tray-v2"}}).value(), "control-tray-v2");
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "other"}}).value(), nullptr);
  EXPECT_TRUE(
      call("plugin:tray|set_tooltip", {{"rid", "control-tray-v2"}, {"tooltip", "Acme 0:05"}})
          .is_ok());
  EXPECT_EQ(fake_.tray_.icon_->tooltip_, "Acme 0:05");

  // Paths come back in the platform's own form.
  std::string joined = "/a/c";
  // The `..` cancels `b`, which leaves /a/c. The separators are then swapped for the platform's,
  // so the expectation holds where that is a backslash.
  std::replace(joined.begin(), joined.end(), '/', char(std::filesystem::path::preferred_separator));
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b", "../c"}}}).value(), joined);
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b.txt"}}).value(), "b.txt");

  CommandResult autostart = call("plugin:autostart|is_enabled");
  ASSERT_FALSE(autostart.is_ok());
  EXPECT_NE(autostart.error_text().find("not supported"), std::string::npos);
  // The updater answers only on the asynchronous path, which the page uses.
  EXPECT_EQ(call("plugin:updater|check").error_text(),
            "plugin:updater|check answers only asynchronously; call it from the page");
  // The synchronous refusal is given without starting a check.
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_NE(call("plugin:menu|new").error_text().find("not supported"), std::string::npos);

  // The fake system just stores the exit code, so the test process goes on.
  EXPECT_TRUE(call("plugin:process|exit", {{"code", 3}}).is_ok());
  EXPECT_EQ(fake_.system_.exit_code_, 3);
}

TEST_F(RouterTest, AsyncPathAwaitsTheModuleAfterTheSameChecks) {
  updater_.record = config::UpdateRecord{.rid = 1, .current_version = "1.0.4", .version = "1.0.5"};
  Answer checked = start("plugin:updater|check");
  EXPECT_FALSE(checked->has_value()) << "answered before the updater did";
  // The fake updater answers after this much virtual time; without the step the slot would stay
  // empty.
  loop_.advance(FakeUpdater::kDelay);
  ASSERT_TRUE(checked->has_value());
  ASSERT_TRUE((*checked)->is_ok()) << (*checked)->error_text();
  EXPECT_EQ((*checked)->value()["version"], "1.0.5");

  // Refusals and decoding errors: the same texts as the synchronous path, at once.
  struct Case {
    std::string name;
    json args;
    std::string label;
    Origin origin;
  };
  // In order: a label and an origin without the grant, an unknown command, an unknown module, an
  // ungranted command, a name without a bar, a host name in the wrong case, and an argument of the
  // wrong type.
  const std::vector<Case> cases = {
      {"plugin:updater|check", json::object(), "settings", Origin::kLocal},
      {"plugin:updater|check", json::object(), "panel", Origin::kRemote},
      {"plugin:updater|cheque", json::object(), "panel", Origin::kLocal},
      {"plugin:nope|check", json::object(), "panel", Origin::kLocal},
      {"plugin:window|close", {{"label", "panel"}}, "panel", Origin::kLocal},
      {"plugin:updater", json::object(), "panel", Origin::kLocal},
      {"Hide_panel", json::object(), "panel", Origin::kLocal},
      {"show_panel_at", {{"x", "1"}}, "panel", Origin::kLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.label);
    Answer async = start(c.name, c.args, c.label, c.origin);
    // The loop is not advanced here, so an answer that had to wait would fail this line.
    ASSERT_TRUE(async->has_value());
    ASSERT_FALSE((*async)->is_ok());
    // The expected text comes from the synchronous path itself, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ((*async)->error_text(), call(c.name, c.args, c.label, c.origin).error_text());
  }
  // The single entry is the check from the start of the test; none of the refused calls reached
  // the updater.
  EXPECT_EQ(updater_.calls, Calls{"check"});
  EXPECT_TRUE(panel_.calls_.empty());

  // Synchronous commands answer on this path too, at once.
  Answer sized =
      start("plugin:window|set_size",
            {{"label", "panel"}, {"value", {{"Logical", {{"width", 660}, {"height", 600}}}}}});
  ASSERT_TRUE(sized->has_value() && (*sized)->is_ok());
  EXPECT_EQ(panel_.calls_, Calls{"size 660x600"});
  Answer idle = start("get_idle_time");
  ASSERT_TRUE(idle->has_value() && (*idle)->is_ok());
}

TEST_F(RouterTest, UpdaterCommandsAnswerTheRecordNothingOrTheFailure) {
  const json manifest = {{"version", "1.0.5"},
                         {"notes", "Faster sync"},
                         {"pub_date", "2026-03-01T10:00:00Z"},
                         {"url", "https://svc.test/tallyden-1.0.5.tar.gz"},
                         {"signature", "c2ln"}};
  const config::UpdateRecord full{.rid = 3,
                                  .current_version = "1.0.4",
                                  .version = "1.0.5",
                                  .date = "2026-03-01T10:00:00Z",
                                  .body = "Faster sync",
                                  .raw_json = manifest};
  // Date and body are left unset; the answer must still carry both keys, with null.
  const config::UpdateRecord bare{
      .rid = 4, .current_version = "1.0.4", .version = "1.1.0", .raw_json = {{"version", "1.1.0"}}};
  const std::string invalid = "Could not fetch a valid release JSON from the remote";
  struct Case {
    // `record` and `failure` are set on the fake updater, while `ok`, `err` and `calls` are what
    // the test expects. An empty `err` marks a case that should succeed.
    const char* what;
    std::string command;
    json args;
    std::optional<config::UpdateRecord> record;
    std::string failure;  // the updater's
    json ok;              // the expected value, when it succeeds
    std::string err;      // the expected error text, when it fails
    Calls calls;
  };
  // The failing check keeps a record set, so the failure has to win over it. The `rid` cases
  // expect no calls, since decoding fails before the updater is asked. 4294967296 is 2^32, one
  // past the range of 32 unsigned bits, and must be refused rather than cut down to an int.
  const std::vector<Case> cases = {
      {"an update",
       "check",
       json::object(),
       full,
       "",
       {{"rid", 3},
        {"currentVersion", "1.0.4"},
        {"version", "1.0.5"},
        {"date", "2026-03-01T10:00:00Z"},
        {"body", "Faster sync"},
        {"rawJson", manifest}},
       "",
       {"check"}},
      {"an update without date and notes",
       "check",
       json::object(),
       bare,
       "",
       {{"rid", 4},
        {"currentVersion", "1.0.4"},
        {"version", "1.1.0"},
        {"date", nullptr},
        {"body", nullptr},
        {"rawJson", {{"version", "1.1.0"}}}},
       "",
       {"check"}},
      {"no update", "check", json::object(), std::nullopt, "", nullptr, "", {"check"}},
      {"check fails", "check", json::object(), full, invalid, nullptr, invalid, {"check"}},
      {"download and install",
       "download_and_install",
       {{"rid", 3}, {"onEvent", {{"id", 1}}}},
       full,
       "",
       nullptr,
       "",
       {"download_and_install 3"}},
      {"download", "download", {{"rid", 3}}, full, "", nullptr, "", {"download 3"}},
      {"install", "install", {{"rid", 3}}, full, "", nullptr, "", {"install 3"}},
      {"bad signature",
       "download_and_install",
       {{"rid", 3}},
       full,
       "the update's signature is not valid",
       nullptr,
       "the update's signature is not valid",
       {"download_and_install 3"}},
      {"no rid",
       "download_and_install",
       json::object(),
       full,
       "",
       nullptr,
       "invalid args `rid` for command `download_and_install`: command download_and_install "
       "missing required key rid",
       {}},
      {"rid as text",
       "install",
       {{"rid", "3"}},
       full,
       "",
       nullptr,
       "invalid args `rid` for command `install`: invalid type: string, expected an integer",
       {}},
      {"fractional rid",
       "download",
       {{"rid", 3.5}},
       full,
       "",
       nullptr,
       "invalid args `rid` for command `download`: invalid type: number, expected an integer",
       {}},
      {"rid beyond int",
       "download",
       {{"rid", 4294967296LL}},
       full,
       "",
       nullptr,
       "invalid args `rid` for command `download`: invalid type: number, expected an integer",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updater_.record = c.record;
    updater_.failure = c.failure;
    // The fixture is shared by all the cases, so the previous case's calls have to go before the
    // next one starts.
    updater_.calls.clear();
    // The router hands the module only the part after the bar, which is why the expected argument
    // errors name `download` and not the full name.
    Answer answer = start("plugin:updater|" + c.command, c.args);
    // Advanced in every case; the ones refused during decoding have their answer already and are
    // not affected.
    loop_.advance(FakeUpdater::kDelay);
    ASSERT_TRUE(answer->has_value());
    if (c.err.empty()) {
      ASSERT_TRUE((*answer)->is_ok()) << (*answer)->error_text();
      EXPECT_EQ((*answer)->value(), c.ok);
    } else {
      EXPECT_EQ((*answer)->error_text(), c.err);
    }
    EXPECT_EQ(updater_.calls, c.calls);
  }
}

TEST_F(RouterTest, UnsupportedUpdaterSaysSoOnTheAsyncPath) {
  // Handed to the module by reference, so it is declared before the router that owns the module
  // and is destroyed after it.
  config::UnsupportedUpdater unsupported;
  Router router(fake_);
  // This router has just the one module, but the permission check still applies, so the calls come
  // from the local panel.
  router.add_module(make_updater_module(unsupported));
  for (const char* name : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
    auto out = std::make_shared<std::optional<CommandResult>>();
    spawn(capture(router.invoke_async(name, {{"rid", 1}}, {"panel", Origin::kLocal}), out));
    // The loop is never advanced in this test: the unsupported updater has to answer at once.
    ASSERT_TRUE(out->has_value()) << name;
    EXPECT_EQ((*out)->error_text(), config::UnsupportedUpdater::kText);
  }
}

}  // namespace
}  // namespace tallyden::host
