/*
 * Runs the session client against a loop whose clock the tests move and a transport that answers
 * from a scripted handler, then checks the requests sent, the stored record and the result. The
 * order of the harness calls decides what is exercised: a session stored before `start` meets
 * start-up recovery, while one stored after it is first seen by a later call, tick or recovery. A
 * handler that returns nothing leaves its request pending until `reply`, which is how two
 * operations are made to overlap. The two-copy cases share the loop, the transport and the profile
 * folder, but each copy has its own storage object and client.
 */
#include "service/auth_client.h"

#include <gtest/gtest.h>

#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "service/auth_store.h"
#include "service/test_support.h"

namespace tallyden {
namespace {

using testing::authErrorResponse;
using testing::Harness;
using testing::header;
using testing::json;
using testing::kKey;
using testing::kStorageKey;
using testing::sessionText;
using testing::tokenResponse;

constexpr const char* kRefreshUrl = "http://svc.test/auth/v1/token?grant_type=refresh_token";

// Stored expiry times are in seconds while the loop counts milliseconds. The division drops the
// fraction, so an expiry built from this can be up to 999 ms nearer than its offset suggests.
std::int64_t nowSeconds(const Harness& h) {
  return h.loop.now() / 1000;
}

// Answers refresh requests with a new session and REST requests with [].
void serveRefresh(Harness& h, const std::string& access = "access-2") {
  // The handler runs after this function has returned, so it keeps its own copy of `access`. The
  // harness is held by reference, which makes each new session's lifetime count from the loop time
  // of the request, not from the time of this call.
  h.http.set_handler([&h, access](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.url == kRefreshUrl) return tokenResponse(h.loop.now(), access, "refresh-2");
    return json(200, "[]");
  });
}

// Lifetimes out of range are refused or count as expired; none is cast
// unchecked (undefined) or multiplied into an overflow.
TEST(AuthSessionTest, OutOfRangeLifetimesAreRefusedOrCountAsExpired) {
  const Millis now = 1'772'625'600'000;
  // Both tokens and the user are present in each answer, so the lifetime alone decides whether it
  // is accepted. A null `expiresAt` leaves the member out altogether, which makes `expires_in` the
  // only source for the expiry.
  const auto answer = [](Json expiresIn, Json expiresAt) {
    Json body = {{"access_token", "a"}, {"refresh_token", "r"}, {"user", {{"id", "u1"}}}};
    body["expires_in"] = std::move(expiresIn);
    if (!expiresAt.is_null()) body["expires_at"] = std::move(expiresAt);
    return body;
  };
  // Three ways for a lifetime to be out of range: 1e300 is far beyond any 64-bit integer, -1 is
  // negative, and 9.3e18 lies just above the signed 64-bit maximum of about 9.22e18. With no other
  // expiry to fall back on, the answer gives no session.
  EXPECT_FALSE(AuthSession::fromTokenResponse(answer(1e300, nullptr), now));
  EXPECT_FALSE(AuthSession::fromTokenResponse(answer(-1, nullptr), now));
  EXPECT_FALSE(AuthSession::fromTokenResponse(answer(9.3e18, nullptr), now));
  // Here the bad value is in `expires_at`, and the usable lifetime takes over: 1772625600 + 3600 =
  // 1772629200.
  const auto fromLifetime = AuthSession::fromTokenResponse(answer(3600, 1e300), now);
  ASSERT_TRUE(fromLifetime);
  EXPECT_EQ(fromLifetime->expiresAt(), now / 1000 + 3600);  // the sent expiry is unusable

  // A stored record is treated more mildly than an answer from the service. It still parses, but
  // its expiry becomes 0, so it counts as expired and its refresh token can still be used.
  for (const char* stored : {R"({"access_token":"a","refresh_token":"r","expires_at":1e300})",
                             R"({"access_token":"a","refresh_token":"r","expires_at":-1e300})"}) {
    const auto session = AuthSession::fromStoredText(stored);
    ASSERT_TRUE(session) << stored;
    EXPECT_EQ(session->expiresAt(), 0) << stored;
  }
}

TEST(AuthClientTest, RefreshesAtStartOnlyWithinTheMargin) {
  {
    // 60 s left is inside the 90 s margin, so recovery refreshes before `checkSession` gets its
    // answer. That single refresh serves both.
    Harness h;
    h.store(sessionText(nowSeconds(h) + 60));
    serveRefresh(h);
    h.start();
    AuthStore store(*h.client);
    testing::run(h, store.checkSession());
    EXPECT_TRUE(store.isAuthenticated());
    ASSERT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
    const HttpRequest r = h.requestsTo("grant_type=refresh_token")[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, R"({"refresh_token":"refresh-1"})");
    // The header list is compared whole, so an added or missing header fails as well. A refresh is
    // authorised with the service key, not with the access token that is about to expire.
    const HttpHeaders expected = {{"apikey", kKey},
                                  {"Authorization", std::string("Bearer ") + kKey},
                                  {"X-Client-Info", clientInfo()},
                                  {"X-Supabase-Api-Version", "2024-01-01"},
                                  {"Content-Type", "application/json;charset=UTF-8"}};
    EXPECT_EQ(r.headers, expected);
    EXPECT_NE(h.stored()->find("access-2"), std::string::npos);
  }
  {
    // 100 s ahead: used as stored; the first background tick (3 ticks left) refreshes it.
    Harness h;
    h.store(sessionText(nowSeconds(h) + 100));
    serveRefresh(h);
    // Started hidden, so no tick can run and only the 90 s margin counts. 100 s is outside it, and
    // the session is used without a request.
    h.start(/*visible=*/false);
    AuthStore store(*h.client);
    testing::run(h, store.checkSession());
    EXPECT_TRUE(store.isAuthenticated());
    EXPECT_TRUE(h.http.requests().empty());
    // Becoming visible starts both recovery and a tick. Recovery leaves 100 s alone, but the tick
    // counts whole intervals: floor(100 / 30) = 3, which meets the threshold of 3. A tick can
    // therefore refresh a session up to just under 120 s before its expiry, earlier than an
    // on-demand call would.
    h.client->setVisible(true);
    h.loop.run_pending();
    h.loop.advance(0);
    EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
    EXPECT_NE(h.stored()->find("access-2"), std::string::npos);
  }
}

TEST(AuthClientTest, InvalidStoredValuesAreDeletedAtStart) {
  // Besides text that is not JSON, these are valid JSON of the wrong type and objects lacking the
  // expiry or the refresh token. Each counts as no session, and the two side entries under the
  // same key prefix must go with the record. Nothing is sent, as there is no complete session to
  // refresh.
  for (const char* text : {"not json", "{}", R"({"access_token":"a","refresh_token":"b"})",
                           R"([1,2])", R"("text")", R"({"access_token":"a","expires_at":1})"}) {
    Harness h;
    h.store(text);
    h.storage.setItem(std::string(kStorageKey) + "-code-verifier", "v");
    h.storage.setItem(std::string(kStorageKey) + "-user", "u");
    h.start();
    AuthStore store(*h.client);
    testing::run(h, store.checkSession());
    EXPECT_FALSE(store.isAuthenticated()) << text;
    EXPECT_FALSE(store.loading());
    EXPECT_FALSE(h.stored().has_value()) << text;
    EXPECT_FALSE(h.storage.getItem(std::string(kStorageKey) + "-code-verifier"));
    EXPECT_FALSE(h.storage.getItem(std::string(kStorageKey) + "-user"));
    EXPECT_TRUE(h.http.requests().empty());
  }
}

TEST(AuthClientTest, ConcurrentRequestsInsideTheMarginShareOneRefresh) {
  Harness h;
  h.start();
  // Stored after `start`, so recovery has found nothing and the refresh has to come from the REST
  // requests themselves.
  h.store(sessionText(nowSeconds(h) + 30));
  h.http.set_handler([](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.url == kRefreshUrl) return std::nullopt;  // held open
    return json(200, "[]");
  });
  RestQuery a = h.client->from("projects");
  a.select();
  RestQuery b = h.client->from("clients");
  b.select();
  auto first = testing::start(a.send());
  auto second = testing::start(b.send());
  h.loop.run_pending();
  // Both queries are under way, yet one request is pending: the first began the refresh and the
  // second waits for the same result. Neither REST request has gone out, since each needs the new
  // access token for its header.
  ASSERT_EQ(h.http.pending().size(), 1U);
  h.http.reply(h.http.pending()[0], tokenResponse(h.loop.now(), "access-2", "refresh-2"));
  h.loop.run_pending();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
  for (const auto& r : h.requestsTo("/rest/v1/"))
    EXPECT_EQ(header(r, "Authorization"), "Bearer access-2");
}

TEST(AuthClientTest, RetryableRefreshFailuresBackOffForThirtySecondsThenKeepTheSession) {
  Harness h;
  h.start();
  // The text is kept so that the stored record can be compared exactly afterwards. Retryable
  // failures must leave it untouched, because its refresh token may still work later.
  const std::string session = sessionText(nowSeconds(h) + 30);
  h.store(session);
  const Millis t0 = h.loop.now();
  std::vector<Millis> attempts;
  h.http.set_handler([&](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.url != kRefreshUrl) return json(200, "[]");
    attempts.push_back(h.loop.now() - t0);
    return HttpResponse{502, {}, "<html>Bad gateway</html>"};
  });
  ScopedLogCapture logs;
  const SessionResult result = testing::run(h, h.client->getSession(), 60'000);
  // The waits double from 200 ms: 0 + 200 = 200, + 400 = 600, + 800 = 1400, and so on up to 12600
  // + 12800 = 25400. The next wait of 25600 ms would end at 51000 ms, past the 30 s budget, so the
  // eighth attempt is the last.
  EXPECT_EQ(attempts, (std::vector<Millis>{0, 200, 600, 1400, 3000, 6200, 12600, 25400}));
  EXPECT_FALSE(result.session);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->retryable());
  EXPECT_EQ(result.error->status, 502);
  EXPECT_EQ(h.stored(), session);

  // The REST request that asked goes on as signed out.
  RestQuery query = h.client->from("projects");
  query.select();
  // The query meets the same failing refresh and goes through the back-off again before it is
  // sent. It then carries the service key in place of an access token, so a failed refresh does
  // not stop the REST request.
  attempts.clear();
  static_cast<void>(testing::run(h, query.send(), 60'000));
  EXPECT_EQ(header(h.http.requests().back(), "Authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(logs.contains("refresh-1"));
}

TEST(AuthClientTest, NonRetryableRefreshFailureDeletesTheSession) {
  struct Case {
    const char* name;
    HttpResult answer;
  };
  // The second answer has status 200 but lacks a refresh token, an expiry and a user. It is as
  // final as the refusal: one request, no retry, and the stored session is deleted. The session is
  // stored before `start`, so recovery makes the call.
  for (const Case& c :
       {Case{"already used", authErrorResponse(400, "refresh_token_already_used",
                                               "Invalid Refresh Token: Already Used")},
        Case{"no session in answer", json(200, R"({"access_token":"x"})")}}) {
    Harness h;
    h.store(sessionText(nowSeconds(h) + 10));
    h.http.always(c.answer);
    h.start();
    EXPECT_FALSE(h.stored().has_value()) << c.name;
    EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U) << c.name;
  }
}

TEST(AuthClientTest, NetworkFailureIsRetryableWithStatusZero) {
  Harness h;
  h.start();
  h.store(sessionText(nowSeconds(h) + 10));
  // Status 0 stands for no HTTP answer at all, and the message is the transport's own. As the
  // failure is retryable, the session survives it.
  h.http.always(TransportError{"NetworkError", "Could not connect to server"});
  const SessionResult result = testing::run(h, h.client->getSession(), 60'000);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->retryable());
  EXPECT_EQ(result.error->status, 0);
  EXPECT_EQ(result.error->message, "Could not connect to server");
  EXPECT_TRUE(h.stored().has_value());
}

TEST(AuthClientTest, ErrorClassification) {
  struct Case {
    const char* name;
    HttpResult answer;
    AuthError::Kind kind;
    int status;
    std::string code;
    std::string message;
  };
  // In this shape `code` is the number 400 and the text code is in `error_code`. The result must
  // carry the text code, not the number.
  HttpResponse oldShape = json(
      400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})");
  HttpResponse newShape =
      authErrorResponse(400, "invalid_credentials", "Invalid login credentials");
  HttpResponse oldVersion = newShape;
  // Relies on the version header being the last one that `authErrorResponse` adds. With a date
  // before 2024-01-01 the same body still gives its message, but its code is no longer read, as
  // the "old version header" case shows.
  oldVersion.headers.back().second = "2023-12-31";
  // The missing-session case replaces both the service's message and its code: "gone" becomes the
  // fixed text and the code is empty. A `weak_password` member sets the kind even without an error
  // code. Where the body has no known message member, its whole text becomes the message.
  const std::vector<Case> cases = {
      {"no answer", TransportError{"TypeError", "refused"}, AuthError::Kind::kRetryableFetch, 0, "",
       "refused"},
      {"503", HttpResponse{503, {}, ""}, AuthError::Kind::kRetryableFetch, 503, "",
       "The service is unavailable (HTTP 503)"},
      {"old shape", oldShape, AuthError::Kind::kApi, 400, "invalid_credentials",
       "Invalid login credentials"},
      {"new shape", newShape, AuthError::Kind::kApi, 400, "invalid_credentials",
       "Invalid login credentials"},
      {"old version header", oldVersion, AuthError::Kind::kApi, 400, "",
       "Invalid login credentials"},
      {"session missing", authErrorResponse(403, "session_not_found", "gone"),
       AuthError::Kind::kSessionMissing, 403, "", "Auth session missing!"},
      {"weak password", json(422, R"({"msg":"weak","weak_password":{"reasons":["length"]}})"),
       AuthError::Kind::kWeakPassword, 422, "", "weak"},
      {"error_description",
       json(400, R"({"error":"invalid_grant","error_description":"bad grant"})"),
       AuthError::Kind::kApi, 400, "", "bad grant"},
      {"whole body", json(418, R"({"x":1})"), AuthError::Kind::kApi, 418, "", R"({"x":1})"},
  };
  for (const Case& c : cases) {
    const AuthError e = classifyAuthFailure(c.answer);
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
  }
}

TEST(AuthClientTest, PasswordSignInStoresTheSessionOwnerOnly) {
  Harness h;
  h.start();
  HttpResponse answer = tokenResponse(h.loop.now(), "access-9", "refresh-9", 3600);
  Json body = Json::parse(answer.body);
  // Without `expires_at` the expiry must come from `expires_in` and the loop's clock at sign-in.
  body.erase("expires_at");  // filled in from the clock
  answer.body = body.dump();
  h.http.set_handler([&](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.url.find("/auth/v1/user") != std::string::npos) return json(200, R"({"id":"u-1"})");
    return answer;
  });
  AuthStore store(*h.client);
  ScopedLogCapture logs;
  const std::optional<std::string> failure = testing::run(h, store.signIn("a@b.test", "s3cret pw"));
  EXPECT_FALSE(failure);
  EXPECT_TRUE(store.isAuthenticated());
  // The sign-in is the first request; others may follow it while the store finishes. The body is
  // compared as text, so the order of its members matters too.
  const HttpRequest r = h.http.requests()[0];
  EXPECT_EQ(r.url, "http://svc.test/auth/v1/token?grant_type=password");
  EXPECT_EQ(r.body, R"({"email":"a@b.test","password":"s3cret pw","gotrue_meta_security":{}})");
  EXPECT_EQ(header(r, "Authorization"), std::string("Bearer ") + kKey);

  const Json stored = Json::parse(*h.stored());
  // The clock is rounded to the nearest second before the lifetime is added: a time ending in 600
  // ms counts as the next second, one ending in 400 ms as the current one.
  EXPECT_EQ(stored["expires_at"], (h.loop.now() + 500) / 1000 + 3600);
  EXPECT_EQ(stored["access_token"], "access-9");
  const auto record = h.folder.path() / LocalStorage::fileNameOf(kStorageKey);
  ASSERT_TRUE(std::filesystem::exists(record));
  // The mode is checked only where the platform reports one. 0600 lets the owner read and write
  // the file and gives nobody else access.
  if (const auto mode = testing::posixModeOf(record)) {
    EXPECT_EQ(*mode, 0600U);
  }

  const UserResult user = testing::run(h, h.client->getUser());
  EXPECT_EQ(user.id(), "u-1");
  EXPECT_EQ(header(h.http.requests().back(), "Authorization"), "Bearer access-9");
  for (const auto& line : logs.texts()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_EQ(line.find("access-9"), std::string::npos);
  }
}

TEST(AuthClientTest, SignInFailuresReturnTheMessageAndStoreNothing) {
  struct Case {
    HttpResult answer;
    std::string message;
  };
  // The last answer has status 200 and both tokens but no user, which is still a failed sign-in.
  // All three must return a message and leave storage empty, so a later start finds nobody signed
  // in.
  for (const Case& c :
       {Case{authErrorResponse(400, "invalid_credentials", "Invalid login credentials"),
             "Invalid login credentials"},
        Case{TransportError{"TypeError", "Failed to fetch"}, "Failed to fetch"},
        Case{json(200, R"({"access_token":"a","refresh_token":"r","expires_in":3600})"),
             "Auth session or user missing"}}) {
    Harness h;
    h.start();
    h.http.always(c.answer);
    AuthStore store(*h.client);
    EXPECT_EQ(testing::run(h, store.signIn("a@b.test", "pw")), c.message);
    EXPECT_FALSE(store.isAuthenticated());
    EXPECT_FALSE(h.stored().has_value());
  }
}

TEST(AuthClientTest, GetUserWithoutSessionAsksNothingAndSessionNotFoundDeletesIt) {
  Harness h;
  h.start();
  UserResult user = testing::run(h, h.client->getUser());
  EXPECT_FALSE(user.user);
  ASSERT_TRUE(user.error);
  EXPECT_EQ(user.error->message, "Auth session missing!");
  EXPECT_TRUE(h.http.requests().empty());

  h.store(sessionText(nowSeconds(h) + 3600));
  // The user record may come inside a `user` member, as here, or as the bare object the password
  // sign-in case uses. `id()` must work for both.
  h.http.always(json(200, R"({"user":{"id":"u-2"}})"));
  EXPECT_EQ(testing::run(h, h.client->getUser()).id(), "u-2");

  // A service that no longer knows the session makes the stored copy useless, so asking for the
  // user also deletes it. The hour left until expiry does not matter.
  h.http.always(authErrorResponse(403, "session_not_found", "Session does not exist"));
  user = testing::run(h, h.client->getUser());
  EXPECT_TRUE(user.error && user.error->sessionMissing());
  EXPECT_FALSE(h.stored().has_value());
}

TEST(AuthClientTest, SignOutEndsTheLocalSessionWhateverTheServiceAnswers) {
  struct Case {
    const char* name;
    HttpResult answer;
    bool deleted;
  };
  // The local record goes in each case, even after a 500 or with no answer, so nobody stays signed
  // in here because the service failed.
  for (const Case& c :
       {Case{"204", HttpResponse{204, {}, ""}, true},
        Case{"401", authErrorResponse(401, "no_authorization", "x"), true},
        Case{"403", authErrorResponse(403, "bad_jwt", "x"), true},
        Case{"404", authErrorResponse(404, "not_found", "x"), true},
        Case{"session gone", authErrorResponse(400, "session_not_found", "x"), true},
        Case{"500", authErrorResponse(500, "unexpected_failure", "x"), true},
        Case{"offline", TransportError{"TypeError", "offline"}, true}}) {
    Harness h;
    h.store(sessionText(nowSeconds(h) + 3600, "access-5"));
    h.start();
    h.http.always(c.answer);
    AuthStore store(*h.client);
    // With an hour left this needs no request, so the scripted answer first meets the logout call.
    // That call must carry the stored access token, which is why the record is deleted only after
    // it has been read.
    testing::run(h, store.checkSession());
    EXPECT_TRUE(store.isAuthenticated());
    testing::run(h, store.signOut());
    EXPECT_FALSE(store.isAuthenticated()) << c.name;
    EXPECT_EQ(!h.stored().has_value(), c.deleted) << c.name;
    const HttpRequest r = h.http.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://svc.test/auth/v1/logout?scope=global");
    EXPECT_EQ(header(r, "Authorization"), "Bearer access-5");
  }
}

TEST(AuthClientTest, TicksRunOnlyWhileVisibleAndVisibilityRerunsRecovery) {
  Harness h;
  // Expires in 10 minutes: 20 ticks left, so ticks alone do not refresh yet.
  h.store(sessionText(nowSeconds(h) + 600));
  serveRefresh(h);
  h.start(/*visible=*/true);
  h.loop.advance(0);
  EXPECT_TRUE(h.http.requests().empty());
  // At 8.5 minutes, ticks left = floor(90 s / 30 s) = 3: the tick refreshes.
  h.loop.advance(510'000);
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);

  // Hidden: nothing runs, however close the expiry comes.
  h.store(sessionText(nowSeconds(h) + 600));
  h.client->setVisible(false);
  h.loop.advance(600'000);
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
  // Hiding stops the timers themselves; they do not keep firing and skip their work.
  EXPECT_EQ(h.loop.timer_count(), 0U);

  // Visible again: recovery sees the expired session and refreshes at once.
  h.client->setVisible(true);
  // Recovery and the first tick both start here, yet the count rises by one: whichever comes
  // second must not refresh again.
  h.loop.advance(0);
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 2U);
}

TEST(AuthClientTest, TickSkipsWhileTheLockIsHeld) {
  Harness h;
  h.store(sessionText(nowSeconds(h) + 60));
  serveRefresh(h);
  h.start(/*visible=*/false);  // start-up refreshes the close expiry
  ASSERT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
  h.store(sessionText(nowSeconds(h) + 60));
  // A tick only tries the lock and gives up when it is taken, while recovery waits for it. Holding
  // the guard separates the two, and `advance(0)` passes no time, so the wait cannot reach its
  // limit.
  std::optional<SessionLock::Guard> held = h.client->auth().lock().tryAcquire();
  ASSERT_TRUE(held);
  h.client->setVisible(true);  // a tick at once, and recovery waiting for the lock
  h.loop.advance(0);
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
  held.reset();
  h.loop.run_pending();  // the waiting recovery now runs
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 2U);
}

}  // namespace
}  // namespace tallyden

namespace tallyden {
namespace {

TEST(AuthClientTest, SecondCopyWaitsForTheFirstCopysRefreshAndUsesItsResult) {
  // Two clients on one profile folder stand for two running copies.
  Harness h;
  h.start();
  // A separate storage object over the same folder, so what one copy writes reaches the other
  // through the files.
  LocalStorage otherStorage(h.folder.path());
  ServiceClient other(ServiceConfig::make(testing::kBaseUrl, kKey), h.loop, h.http, otherStorage,
                      h.folder.path(), ServiceClient::Options{false});
  // Lets the second copy's recovery finish while nothing is stored. Otherwise it could pick up the
  // session below and refresh it first.
  h.loop.run_pending();
  h.store(sessionText(nowSeconds(h) + 30));
  h.http.set_handler([](const HttpRequest&) -> std::optional<HttpResult> { return std::nullopt; });

  auto mine = testing::start(h.client->getSession());
  h.loop.run_pending();
  ASSERT_EQ(h.http.pending().size(), 1U);  // my refresh, held open under the lock
  auto theirs = testing::start(other.getSession());
  h.loop.advance(1000);
  EXPECT_FALSE(theirs->done);  // waiting for the file lock
  h.http.reply(h.http.pending()[0], tokenResponse(h.loop.now(), "access-2", "refresh-2"));
  // The waiting copy polls for the file lock, so it notices the release only at its next poll. It
  // then reads the stored value again, finds the new session and has no reason to refresh.
  h.loop.advance(SessionLock::kFilePollInterval * 2);
  ASSERT_TRUE(mine->done && theirs->done);
  EXPECT_EQ(theirs->value->session->accessToken(), "access-2");
  EXPECT_EQ(h.requestsTo("grant_type=refresh_token").size(), 1U);
}

}  // namespace
}  // namespace tallyden

namespace tallyden {
namespace {

// A copy whose refresh hung past the lock's 5 s took over by another copy:
// the other refreshes with the same token, and the service refuses the late
// one. The late one must take up the new session, not delete it.
TEST(AuthClientTest, ACopyRefusedAfterATakeOverAdoptsTheSessionTheOtherStored) {
  struct Case {
    const char* name;
    HttpResult lateAnswer;
  };
  for (const Case& c :
       {Case{"token already used", authErrorResponse(400, "refresh_token_already_used",
                                                     "Invalid Refresh Token: Already Used")},
        Case{"session gone", authErrorResponse(403, "session_not_found", "Session not found")}}) {
    Harness h;
    h.start();
    LocalStorage otherStorage(h.folder.path());
    ServiceClient other(ServiceConfig::make(testing::kBaseUrl, kKey), h.loop, h.http, otherStorage,
                        h.folder.path(), ServiceClient::Options{false});
    h.loop.run_pending();
    h.store(sessionText(nowSeconds(h) + 30));
    h.http.set_handler(
        [](const HttpRequest&) -> std::optional<HttpResult> { return std::nullopt; });

    auto mine = testing::start(h.client->getSession());
    h.loop.run_pending();
    auto theirs = testing::start(other.getSession());
    // Waits past the lock's limit and one more poll, so the second copy takes the lock over while
    // the first refresh is still open. The stored token is still `refresh-1`, so both requests
    // send it.
    h.loop.advance(SessionLock::kWaitLimit + SessionLock::kFilePollInterval);
    ASSERT_EQ(h.http.pending().size(), 2U) << c.name;  // both refresh with refresh-1
    for (const HttpRequest& r : h.requestsTo("grant_type=refresh_token")) {
      EXPECT_EQ(r.body, R"({"refresh_token":"refresh-1"})") << c.name;
    }
    // Index 1 is the copy that took over, and it is answered first so that `refresh-2` is stored
    // before the late refusal arrives. In the opposite order there would be no newer session to
    // adopt.
    h.http.reply(h.http.pending()[1], tokenResponse(h.loop.now(), "access-2", "refresh-2"));
    h.loop.run_pending();
    ASSERT_TRUE(theirs->done) << c.name;
    h.http.reply(h.http.pending()[0], c.lateAnswer);
    h.loop.run_pending();
    ASSERT_TRUE(mine->done) << c.name;

    // Either refusal would normally delete the session. Here the stored refresh token,
    // `refresh-2`, differs from the `refresh-1` that was used, so the late copy returns the stored
    // session without an error and leaves the record in place.
    ASSERT_TRUE(mine->value->session) << c.name;
    EXPECT_EQ(mine->value->session->accessToken(), "access-2") << c.name;
    EXPECT_FALSE(mine->value->error) << c.name;
    ASSERT_TRUE(h.stored()) << c.name;
    EXPECT_NE(h.stored()->find("refresh-2"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tallyden
