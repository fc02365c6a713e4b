/*
 * Drives the page bridge through a Host built on a fake platform, a virtual loop and a fake
 * updater, so time moves only when a test advances it. Messages enter through the page hooks, as a
 * platform would deliver them, and what the bridge sends is read back from the fake web view's
 * message list, which grows over a test. Work that needs no waiting is answered inside post();
 * pushed states need a loop turn, and updater answers need the clock advanced.
 */
#include "host/bridge.h"

#include <gtest/gtest.h>

#include "host/fake_updater.h"
#include "host/host.h"
#include "platform/fake/fake_platform.h"
#include "runtime/log.h"
#include "runtime/virtual_loop.h"

namespace tallyden::host {
namespace {

// A core that records actions, pushes on demand and answers signIn.
class RecordingCore final : public FrontEndCore {
 public:
  void attach(ViewSink& sink) override { sink_ = &sink; }
  Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override {
    // Recorded before the branches, so an action that throws is listed too; name and dumped
    // arguments are joined, as in onDayClick[2].
    actions.push_back(name + args.dump());
    if (name == "signIn") co_return nlohmann::json("Invalid login credentials");
    if (name == "boom") throw std::runtime_error("exploded");
    co_return std::nullopt;
  }
  ViewSink* sink_ = nullptr;
  std::vector<std::string> actions;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Visibility is set before start(), because connecting the bridge reads it: a panel that counts
  // as hidden would have its states held back.
  void SetUp() override {
    panel_.visible_ = true;
    ASSERT_EQ(host_.start(), std::nullopt);
  }
  std::vector<std::string>& messages() { return fake_.views_["panel"]->messages_; }
  void post(const std::string& text, bool trusted = true) {
    host_.page_hooks().on_message(text, trusted);
  }

  VirtualLoop loop_;
  platform::FakePlatform fake_;
  platform::FakeWindow& panel_ = fake_.add_window("panel", {660, 395});
  RecordingCore core_;
  config::UnsupportedLoginItem login_;
  FakeUpdater updater_{loop_};
  // Declared last because it keeps references to the members above; it is therefore destroyed
  // before them.
  Host host_{fake_, loop_, core_, login_, updater_};
};

TEST_F(BridgeTest, CommandsAreAnsweredWithTheirIds) {
  post(R"({"id":7,"cmd":"is_translocated","args":{}})");
  post(R"({"id":8,"cmd":"show_panel_at","args":{"x":"1"}})");
  post(R"({"id":9,"cmd":"plugin:window|close","args":{"label":"panel"}})");
  ASSERT_EQ(messages().size(), 3U);
  // nlohmann::json writes object keys in alphabetical order, so id comes before ok here, while in
  // an error reply err comes before id.
  EXPECT_EQ(messages()[0], R"({"reply":{"id":7,"ok":false}})");
  EXPECT_NE(messages()[1].find(R"("id":8)"), std::string::npos);
  EXPECT_NE(messages()[1].find(R"("err":"invalid args `x`)"), std::string::npos) << messages()[1];
  EXPECT_NE(messages()[2].find("not allowed by ACL"), std::string::npos);
}

TEST_F(BridgeTest, CommandsThatTakeTimeAreAnsweredWhenTheyFinish) {
  updater_.record = config::UpdateRecord{.rid = 2, .current_version = "1.0.4", .version = "1.0.5"};
  post(R"({"id":5,"cmd":"plugin:updater|check"})");
  post(R"({"id":6,"cmd":"is_translocated","args":{}})");
  ASSERT_EQ(messages().size(), 1U) << "the quick command is not held up";
  EXPECT_NE(messages()[0].find(R"({"id":6,"ok":false})"), std::string::npos) << messages()[0];
  // The fake answers after 1000 ms: at 999 the reply is still missing, and one more millisecond
  // brings it.
  loop_.advance(FakeUpdater::kDelay - 1);
  EXPECT_EQ(messages().size(), 1U);
  loop_.advance(1);
  ASSERT_EQ(messages().size(), 2U);
  EXPECT_NE(messages()[1].find(R"({"id":5,"ok":{"body":null,"currentVersion":"1.0.4","date":null,)"
                               R"("rawJson":null,"rid":2,"version":"1.0.5"}})"),
            std::string::npos)
      << messages()[1];

  // The fake throws this text once its delay is over, and the page must receive it unchanged as
  // err.
  updater_.failure = "NetworkError: Could not resolve host: svc.test";
  post(R"({"id":7,"cmd":"plugin:updater|download_and_install","args":{"rid":2}})");
  loop_.advance(FakeUpdater::kDelay);
  ASSERT_EQ(messages().size(), 3U);
  EXPECT_NE(
      messages()[2].find(R"({"err":"NetworkError: Could not resolve host: svc.test","id":7})"),
      std::string::npos)
      << messages()[2];
}

TEST_F(BridgeTest, AnswersForABridgeThatIsGoneAreDropped) {
  Router router(fake_);
  router.add_module(make_updater_module(updater_));
  RecordingCore core;
  platform::FakeWebView view;
  platform::FakeWindow window("panel", {660, 395});
  // Held by pointer so that it can be destroyed while the check is still waiting; the router and
  // core are declared earlier and outlive it.
  auto bridge = std::make_unique<PageBridge>(loop_, router, core, "panel");
  bridge->connect(view, window);
  bridge->on_message(R"({"id":1,"cmd":"plugin:updater|check"})", true);
  bridge.reset();
  loop_.advance(FakeUpdater::kDelay);
  // Proves the command did start, so the empty message list means its answer was dropped, not that
  // nothing ran.
  EXPECT_EQ(updater_.calls, std::vector<std::string>{"check"});
  EXPECT_TRUE(view.messages_.empty());
}

TEST_F(BridgeTest, ActionsReachTheCoreAndOnlyAnswersAreReplied) {
  post(R"({"id":1,"action":"onDayClick","args":[2]})");
  post(R"({"id":2,"action":"signIn","args":["a@b.c","pw"]})");
  post(R"({"id":3,"action":"boom","args":[]})");
  EXPECT_EQ(core_.actions,
            (std::vector<std::string>{"onDayClick[2]", R"(signIn["a@b.c","pw"])", "boom[]"}));
  // Three actions give two replies: onDayClick returns nullopt and stays silent, while the
  // exception from boom is turned into an error reply.
  ASSERT_EQ(messages().size(), 2U);
  EXPECT_NE(messages()[0].find(R"({"id":2,"ok":"Invalid login credentials"})"), std::string::npos);
  EXPECT_NE(messages()[1].find(R"({"err":"exploded","id":3})"), std::string::npos);
}

TEST_F(BridgeTest, RefusesForeignOriginsAndMalformedMessages) {
  ScopedLogCapture capture;
  // hide_panel is used because a wrongly accepted message would show: the panel would no longer be
  // visible.
  post(R"({"id":1,"cmd":"hide_panel","args":{}})", /*trusted=*/false);
  post("not json");
  post(R"({"cmd":"hide_panel"})");
  post(R"({"id":"1","cmd":"hide_panel"})");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(panel_.visible_);
  // With a usable integer id the bridge can address an error reply, unlike the messages above,
  // which are dropped with only a log line.
  post(R"({"id":4})");
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_NE(messages()[0].find(R"("err")"), std::string::npos);
}

TEST_F(BridgeTest, RefusesMessagesNestedTooDeeply) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  ScopedLogCapture capture;
  // The message object is one level: 63 more are fine, 64 more are not.
  post(R"({"id":7,"cmd":"no_such_command","args":)" + nested(63) + "}");
  // 1 + 63 = 64 levels is not over the limit, so the message is parsed and the unknown command
  // gets its reply.
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_NE(messages()[0].find(R"("id":7)"), std::string::npos);
  post(R"({"id":8,"cmd":"no_such_command","args":)" + nested(64) + "}");
  // Depth is checked before parsing and before commands and actions part ways, so this action is
  // refused without a reply as well.
  post(R"({"id":9,"action":"onDayClick","args":)" + nested(100'000) + "}");
  EXPECT_EQ(messages().size(), 1U);
  EXPECT_TRUE(capture.contains("bridge: refused a message nested deeper than 64 levels"));
  // Brackets inside text are not nesting.
  post(R"({"id":10,"cmd":"no_such_command","args":{"t":")" + std::string(200, '[') + R"("}})");
  EXPECT_EQ(messages().size(), 2U);
}

TEST_F(BridgeTest, StatePushesAreCoalescedAndHeldWhileHidden) {
  core_.sink_->push_state({{"screen", "loading"}});
  // Replaces the first state before the posted flush runs, so the page never sees the loading one.
  core_.sink_->push_state({{"screen", "signIn"}});
  EXPECT_TRUE(messages().empty()) << "nothing before the loop turn";
  loop_.run_pending();
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_EQ(messages()[0], R"({"state":{"screen":"signIn"}})");

  panel_.hide();
  core_.sink_->push_state({{"screen", "panel"}, {"n", 1}});
  core_.sink_->push_state({{"screen", "panel"}, {"n", 2}});
  loop_.run_pending();
  // The flush did run but kept the state, since the window is hidden; showing the panel posts a
  // new flush, which sends only n = 2.
  EXPECT_EQ(messages().size(), 1U);
  panel_.show();
  loop_.run_pending();
  ASSERT_EQ(messages().size(), 2U);
  EXPECT_NE(messages()[1].find(R"("n":2)"), std::string::npos);
}

TEST_F(BridgeTest, ANewDocumentGetsTheNewestStateAtOnce) {
  host_.page_hooks().on_document_start();
  EXPECT_TRUE(messages().empty()) << "nothing to send yet";

  core_.sink_->push_state({{"screen", "panel"}, {"n", 1}});
  loop_.run_pending();
  ASSERT_EQ(messages().size(), 1U);
  // The page reloads: the same state again, without waiting for a loop turn.
  host_.page_hooks().on_document_start();
  ASSERT_EQ(messages().size(), 2U);
  EXPECT_EQ(messages()[1], messages()[0]);

  // A push not yet flushed goes instead, once.
  core_.sink_->push_state({{"screen", "panel"}, {"n", 2}});
  host_.page_hooks().on_document_start();
  // The flush posted by the push still runs here, but finds nothing unsent, so the count stays at
  // 3.
  loop_.run_pending();
  ASSERT_EQ(messages().size(), 3U);
  EXPECT_NE(messages()[2].find(R"("n":2)"), std::string::npos);

  panel_.hide();
  host_.page_hooks().on_document_start();
  EXPECT_EQ(messages().size(), 3U) << "held while hidden";
}

TEST_F(BridgeTest, TheHiddenPageGoesAfterTheDelayUnlessItHoldsInput) {
  platform::FakeWebView& view = *fake_.views_["panel"];
  // The page's own report of unsaved input is the bridge's, not the core's.
  post(R"({"id":1,"action":"pageInput","args":[true]})");
  panel_.hide();
  loop_.advance(10 * kPageReleaseDelay);
  EXPECT_EQ(view.releases_, 0) << "an open editor keeps the page";
  // The panel is still hidden, so withdrawing the input is enough for the release to follow within
  // one more delay.
  post(R"({"id":2,"action":"pageInput","args":[false]})");
  loop_.advance(kPageReleaseDelay);
  EXPECT_EQ(view.releases_, 1);
  EXPECT_TRUE(core_.actions.empty());
  EXPECT_TRUE(messages().empty()) << "no answers to the page's reports";

  // Shown again: the page is made anew and, once its first render is done,
  // the window may show it; the core hears pageReady as ever.
  core_.sink_->push_state({{"screen", "panel"}, {"n", 3}});
  panel_.show();
  host_.page_hooks().on_document_start();
  // No loop turn has run since the push, so this message can only come from the document start.
  ASSERT_EQ(messages().size(), 1U) << "the new document starts with the newest state";
  EXPECT_NE(messages()[0].find(R"("n":3)"), std::string::npos);
  post(R"({"id":1,"action":"pageReady","args":[]})");
  // Unlike pageInput, pageReady is handled by the bridge and then passed on to the core as well.
  EXPECT_EQ(view.drawn_, 1);
  EXPECT_EQ(core_.actions, std::vector<std::string>{"pageReady[]"});
  // A malformed report keeps the page too.
  post(R"({"id":2,"action":"pageInput","args":["yes"]})");
  panel_.hide();
  loop_.advance(10 * kPageReleaseDelay);
  // Still the one release from before: any first argument other than false counts as held input,
  // so "yes" keeps the page.
  EXPECT_EQ(view.releases_, 1);
}

}  // namespace
}  // namespace tallyden::host
