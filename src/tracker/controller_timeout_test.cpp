// The controller over the real service client, on a transport whose requests
// stall until its time limit ends them: a stalled request must not keep the
// controller's turn (or the session's lock) for good.
#include <gtest/gtest.h>

#include <string>

#include "runtime/fake_transport.h"
#include "runtime/iso_time.h"
#include "runtime/record_protection.h"
#include "service/service_client.h"
#include "service/tracking.h"
#include "tracker/controller_test_fixture.h"

namespace tallyden::testing {
namespace {

// The stored session, the user lookup's answer and the inserted row all carry this one id, so they
// agree on whose entry it is.
constexpr const char* kUser = "0b6f1f8e-3a52-4f0e-9a7e-2f1c0c9d5a11";

HttpResponse jsonAnswer(int status, std::string body) {
  return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The start's request that stalls: the user lookup (made under the session's
// lock) or the insert.
struct Stall {
  // Goes only into the failure trace; the method and a substring of the URL pick the request that
  // stalls.
  const char* name;
  const char* method;
  const char* path;
};

// Presses start twice with the first press's request left hanging, and checks that the second
// press runs once the time limit has ended the first. Everything is built per call, so no turn,
// lock or count carries over between stalls.
void expectAStalledStartToFreeTheNextStart(const Stall& stall) {
  SCOPED_TRACE(stall.name);
  const UtcZone zone;
  VirtualLoop loop;
  const TempFolder folder;
  LocalStorage storage(folder.path());
  // expires_at is in seconds while the loop counts milliseconds, hence the division; the session
  // is good for an hour of virtual time.
  const Json session = {{"access_token", "access-1"},   {"token_type", "bearer"},
                        {"expires_in", 3600},           {"expires_at", loop.now() / 1000 + 3600},
                        {"refresh_token", "refresh-1"}, {"user", {{"id", kUser}}}};
  storage.setItem("sb-svc-auth-token", protect_record(session.dump()));

  FakeTransport http(loop);
  http.set_time_limit(kServiceTimeouts.overall);
  bool armed = false;  // from the first press on
  int stalled = 0;
  int inserts = 0;
  http.set_handler([&](const HttpRequest& r) -> std::optional<HttpResult> {
    // At most one request stalls, and only after arming, so the loads during mount and the second
    // start get their answers. This check must come first: a stalled insert then returns before it
    // is counted.
    if (armed && stalled == 0 && r.method == stall.method &&
        r.url.find(stall.path) != std::string::npos) {
      ++stalled;
      // No result leaves the request open, so only the transport's time limit can end it.
      return std::nullopt;
    }
    if (r.url.find("/auth/v1/user") != std::string::npos) {
      return jsonAnswer(200, Json{{"id", kUser}}.dump());
    }
    if (r.method == "POST" && r.url.find("/rest/v1/time_entries") != std::string::npos) {
      ++inserts;
      // The null end_time marks the entry as still running, and the id is the one the final checks
      // look for.
      const Json row = {{"id", "e2"},          {"user_id", kUser},
                        {"project_id", "p1"},  {"description", "Acme"},
                        {"billable", true},    {"start_time", format_iso_utc(loop.now())},
                        {"end_time", nullptr}, {"duration_seconds", nullptr}};
      return jsonAnswer(201, row.dump());
    }
    return jsonAnswer(200, "[]");
  });
  ServiceClient client(
      ServiceConfig::make("http://svc.test", "sb_publishable_AbCdEfGhIjKlMnOpQrStUvWxYz01234"),
      loop, http, storage, folder.path(), ServiceClient::Options{true});
  TrackingService tracking(client);

  ThemeStore theme(storage);
  PreferencesStore preferences(storage);
  IdleStore idle(storage);
  FakeAuthStore auth(loop);
  // The controller takes its sign-in from this fake, while the client works from the session in
  // storage; the test sets up both.
  auth.sessionStored = true;
  FakeDesktopHost host(loop);
  FakeChimePlayer chimes;
  TrackerController controller(TrackerController::Deps{.loop = loop,
                                                       .api = tracking,
                                                       .auth = auth,
                                                       .theme = theme,
                                                       .preferences = preferences,
                                                       .idle = idle,
                                                       .host = &host,
                                                       .chimes = &chimes,
                                                       .webAppUrl = "https://app.example.test/"});
  controller.mount();
  loop.advance(1000);

  const ProjectOption acme = project("p1", "Acme");
  armed = true;
  spawn(controller.startTimer(acme, false), "first start");
  // Stops one second short of the limit, so the first start is still pending when the second is
  // pressed.
  loop.advance(kServiceTimeouts.overall - 1000);
  EXPECT_FALSE(controller.state().isRunning);
  spawn(controller.startTimer(acme, false), "second start");  // waits its turn
  // Passes the limit by one second: the first start fails halfway through, leaving the second the
  // rest to finish.
  loop.advance(2000);
  // The first ended as a failure; the second went out and runs.
  EXPECT_EQ(stalled, 1);
  EXPECT_EQ(inserts, 1);
  EXPECT_TRUE(controller.state().isRunning);
  EXPECT_EQ(controller.state().activeEntryId, "e2");
  // One chime for two presses: the failed start made none.
  EXPECT_EQ(chimes.starts, 1);

  // Lets remaining work finish while the locals it refers to still exist.
  controller.setStateListener(nullptr);
  loop.advance(Millis{10} * 60'000);
}

TEST(ControllerOverAStalledService, AStalledStartEndsAtTheTimeLimitAndFreesTheNextStart) {
  for (const Stall& stall : {Stall{"user lookup", "GET", "/auth/v1/user"},
                             Stall{"insert", "POST", "/rest/v1/time_entries"}}) {
    expectAStalledStartToFreeTheNextStart(stall);
  }
}

}  // namespace
}  // namespace tallyden::testing
