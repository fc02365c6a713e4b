// The auth interface, the key check and public storage against a real
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "crypto.h"
#include "service_fixture.h"

namespace tallyden::localservice::testing {
namespace {

using nlohmann::json;

// Exercises a running gateway over HTTP and checks status codes and JSON bodies for the key check,
// sign-in, refresh, user lookup, logout and public file download. The helpers here build the
// requests: they open a new client per call and attach the publishable key and an API version,
// which decides the shape of error bodies. The tests share one service with its database and
// folder, so those that need a session sign in for themselves, and the one that damages a database
// row puts it back before asserting on the answers.
const httplib::Headers& auth_headers() {
  static const httplib::Headers headers = {{"apikey", service().key},
                                           {"X-Supabase-Api-Version", "2024-01-01"}};
  return headers;
}

// The grant type travels in the query string and the body is serialised JSON. A caller that passes
// its own headers replaces the default set entirely, so it must supply the key again; leaving out
// the version header that way is how the older error shape is requested.
httplib::Result post_token(const std::string& grant, const json& body,
                           const httplib::Headers& headers = auth_headers()) {
  auto client = service().client();
  return client.Post("/auth/v1/token?grant_type=" + grant, headers, body.dump(),
                     "application/json;charset=UTF-8");
}

// Copies the shared headers before adding the bearer token, because the set from auth_headers() is
// const and reused by other requests.
httplib::Result get_user(const std::string& token) {
  auto client = service().client();
  httplib::Headers headers = auth_headers();
  headers.emplace("Authorization", "Bearer " + token);
  return client.Get("/auth/v1/user", headers);
}

// Whole seconds since the Unix epoch, the unit of the JWT exp claim and of expires_at in a
// session.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ApiKey, EveryInterfaceButPublicStorageRequiresThePublishableKey) {
  auto client = service().client();
  for (const std::string path : {"/rest/v1/projects", "/auth/v1/user", "/auth/v1/health"}) {
    auto missing = client.Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401) << path;
    EXPECT_EQ(json::parse(missing->body)["message"], "No API key found in request");
    // One extra character makes a well-formed header with a key that does not match, so this
    // reaches the comparison and not the check for a missing key.
    auto wrong = client.Get(path, {{"apikey", service().key + "x"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401) << path;
    EXPECT_EQ(json::parse(wrong->body)["message"], "Invalid API key");
  }
  // The prefix takes 15 of the 46 characters, which leaves 31 for the rest of the key.
  EXPECT_EQ(service().key.size(), 46U);
  EXPECT_TRUE(service().key.starts_with("sb_publishable_"));
}

// Runs the start script with the folder and port of the service that is already up. An unchanged
// first line in the pid file shows that no new process took over, and the health request shows
// that the old one still answers.
TEST(StartScript, StartingAgainLeavesTheRunningServiceAlone) {
  const auto pid_file = service().dir + "/gateway.pid";
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
  };
  const std::string before = read(pid_file);
  const std::string command =
      "TALLYDEN_GATEWAY='" TALLYDEN_GATEWAY_PATH "' '" TALLYDEN_LOCALSERVICE_DIR "/start' '" +
      service().dir + "' " + std::to_string(service().port) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read(pid_file), before);
  auto client = service().client();
  auto res = client.Get("/auth/v1/health", {{"apikey", service().key}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(PasswordGrant, ReturnsTheDocumentedSession) {
  // Taken before the request so that the expiry can be bracketed. If this reads 1000 and the clock
  // shows 1001 after the answer, expires_at must lie between 4600 and 4601; an exact comparison
  // would fail whenever a second ticks over in between.
  const auto before = now();
  auto res = post_token("password", {{"email", service().demo.email},
                                     {"password", service().demo.password},
                                     {"gotrue_meta_security", json::object()}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto session = json::parse(res->body);
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_GE(session["expires_at"].get<std::int64_t>(), before + 3600);
  EXPECT_LE(session["expires_at"].get<std::int64_t>(), now() + 3600);
  EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(session["user"]["email"], service().demo.email);
  EXPECT_EQ(session["user"]["id"].get<std::string>().size(), 36U);
  // Verifies the signature with the service's own secret, so the claims below come from a token
  // the service would accept, not merely from a decoded payload.
  const auto claims =
      verify_jwt(session["access_token"].get<std::string>(), service().jwt_secret(), now());
  ASSERT_EQ(claims.status, JwtStatus::kOk);
  EXPECT_EQ(claims.claims["sub"], session["user"]["id"]);
  EXPECT_EQ(claims.claims["role"], "authenticated");
  EXPECT_TRUE(claims.claims.contains("session_id"));
}

TEST(PasswordGrant, RefusalsCarryTheShapeOfTheRequestedApiVersion) {
  const json wrong = {{"email", service().demo.email}, {"password", "not-the-password"}};
  auto current = post_token("password", wrong);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 400);
  EXPECT_EQ(current->get_header_value("X-Supabase-Api-Version"), "2024-01-01");
  EXPECT_EQ(json::parse(current->body),
            json({{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}}));

  // Passes only the key, without the version header. The same refusal then has a numeric code with
  // the text code moved to error_code, and msg in place of message.
  auto legacy = post_token("password", wrong, {{"apikey", service().key}});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->status, 400);
  EXPECT_EQ(json::parse(legacy->body), json({{"code", 400},
                                             {"error_code", "invalid_credentials"},
                                             {"msg", "Invalid login credentials"}}));

  // An e-mail without an account gets the same code as a wrong password, so the answer does not
  // tell which of the two was wrong.
  auto unknown = post_token("password", {{"email", "nobody@example.com"}, {"password", "x"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(json::parse(unknown->body)["code"], "invalid_credentials");

  // Posts directly because post_token() serialises a json value and so cannot send a malformed
  // body.
  auto client = service().client();
  auto bad_json = client.Post("/auth/v1/token?grant_type=password", auth_headers(), "{nope",
                              "application/json");
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 400);
  EXPECT_EQ(json::parse(bad_json->body)["code"], "bad_json");

  auto grant = post_token("magic", json::object());
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->status, 400);
}

// The first seven characters of a bcrypt hash, such as $2a$10$, hold its version and cost factor.
// Comparing them together with the length shows that checking the decoy takes the same work as
// checking an account's hash.
TEST(PasswordGrant, UnknownEmailsPayForTheSamePasswordCheck) {
  // The decoy that unknown e-mails are checked against costs what an
  // account's hash costs.
  EXPECT_EQ(service().sql("SELECT DISTINCT substr(hash, 1, 7) || length(hash) "
                          "FROM auth.password_decoy"),
            service().sql("SELECT DISTINCT substr(encrypted_password, 1, 7) || "
                          "length(encrypted_password) FROM auth.users"));

  // With the decoy made unusable, only sign-ins with unknown e-mails fail in
  // the check: that path runs the very check a known e-mail runs, on the decoy.
  const std::string saved = service().sql("SELECT hash FROM auth.password_decoy");
  // Stops before anything is overwritten if the read did not return a bcrypt hash, since this
  // value is what gets written back later.
  ASSERT_TRUE(saved.starts_with("$2"));
  ASSERT_EQ(service().sql("UPDATE auth.password_decoy SET hash = '$2a$10$unusable'"), "");
  // All three answers are collected while the decoy is broken, and none is asserted on until it is
  // restored. A failing ASSERT returns from the test at once and would leave the unusable hash in
  // place for the tests that follow.
  auto unknown = post_token("password", {{"email", "nobody@example.com"}, {"password", "x"}});
  auto wrong =
      post_token("password", {{"email", service().demo.email}, {"password", "not-the-password"}});
  auto right = post_token("password",
                          {{"email", service().demo.email}, {"password", service().demo.password}});
  EXPECT_EQ(service().sql("UPDATE auth.password_decoy SET hash = '" + saved + "'"), "");
  ASSERT_TRUE(unknown && wrong && right);
  EXPECT_EQ(unknown->status, 500) << unknown->body;
  EXPECT_EQ(wrong->status, 400) << wrong->body;
  EXPECT_EQ(right->status, 200) << right->body;

  // Repeats the unknown sign-in to prove that the restore worked and that the 500 came from the
  // decoy alone.
  auto restored = post_token("password", {{"email", "nobody@example.com"}, {"password", "x"}});
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 400);
  EXPECT_EQ(json::parse(restored->body)["code"], "invalid_credentials");
}

// Follows one session through its life: a refresh, reuse of the spent token, continued use of the
// access tokens, and finally logout. The order matters, because the reuse revokes the refresh
// tokens and the logout ends the session that the earlier steps still rely on.
TEST(RefreshGrant, RotatesAndRefusesReuse) {
  const auto first = service().sign_in(service().demo);
  auto refreshed = post_token("refresh_token", {{"refresh_token", first.refresh_token}});
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200) << refreshed->body;
  const auto second = json::parse(refreshed->body);
  EXPECT_NE(second["refresh_token"], first.refresh_token);
  EXPECT_EQ(second["user"]["id"], first.user_id);
  auto user = get_user(second["access_token"]);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200);

  // Reusing the rotated token is refused and revokes every refresh token of
  // its session; the session itself lives on, as with the hosted service.
  auto reused = post_token("refresh_token", {{"refresh_token", first.refresh_token}});
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 400);
  EXPECT_EQ(json::parse(reused->body)["code"], "refresh_token_already_used");
  // The second token was never spent, yet it is refused with the same code, because the reuse just
  // before revoked it along with the first.
  auto after = post_token("refresh_token", {{"refresh_token", second["refresh_token"]}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 400);
  EXPECT_EQ(json::parse(after->body)["code"], "refresh_token_already_used");
  // Checks the access tokens from before and after the refresh against both the auth and the
  // database interface, as each has to accept them on its own.
  for (const auto& access : {first.access_token, second["access_token"].get<std::string>()}) {
    auto live = get_user(access);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, 200) << live->body;
    auto rows =
        service().client().Get("/rest/v1/projects?select=id",
                               {{"apikey", service().key}, {"Authorization", "Bearer " + access}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->status, 200) << rows->body;
  }
  // Other sessions of the account keep refreshing.
  const auto other_session = service().sign_in(service().demo);
  auto elsewhere = post_token("refresh_token", {{"refresh_token", other_session.refresh_token}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 200);
  auto client = service().client();
  httplib::Headers headers = auth_headers();
  headers.emplace("Authorization", "Bearer " + second["access_token"].get<std::string>());
  // Without a scope parameter the logout still ends the session of the token it is sent with,
  // which the next lookup shows. The token itself has not expired, so the refusal is
  // session_not_found and not bad_jwt.
  auto out = client.Post("/auth/v1/logout", headers, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  auto ended = get_user(second["access_token"]);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 403);
  EXPECT_EQ(json::parse(ended->body)["code"], "session_not_found");

  // A token the service never issued has a code of its own, distinct from that of a spent or
  // revoked one.
  auto unknown = post_token("refresh_token", {{"refresh_token", "unknown-token"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body)["code"], "refresh_token_not_found");
}

// Four threads race to spend the same refresh token, and exactly one may get a 200. This holds
// only if the service checks and marks the token as one atomic step; otherwise two requests could
// both find it unused.
TEST(RefreshGrant, ConcurrentUsesOfOneTokenYieldOneSession) {
  const auto session = service().sign_in(service().demo);
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> successes{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto res = post_token("refresh_token", {{"refresh_token", session.refresh_token}});
      // Tests the result first, since a failed connection carries no response to read a status
      // from. The counter is atomic because several threads may increment it.
      if (res && res->status == 200) ++successes;
    });
  }
  // Every thread must finish before the count is read and before the session and counter they
  // capture by reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
}

TEST(User, AnswersForALiveSessionOnly) {
  const auto session = service().sign_in(service().demo);
  auto ok = get_user(session.access_token);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(json::parse(ok->body)["id"], session.user_id);

  auto client = service().client();
  auto missing = client.Get("/auth/v1/user", auth_headers());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 401);
  EXPECT_EQ(json::parse(missing->body)["code"], "no_authorization");

  // The expiry lies ten seconds in the past, so even the copy signed with the right secret has to
  // be refused.
  const json claims = {{"sub", session.user_id}, {"role", "authenticated"}, {"exp", now() - 10}};
  // In order: text that is not a JWT, a signature made with a different secret, a correctly signed
  // but expired token, and a live token whose signature has one character appended.
  const std::vector<std::string> bad = {"garbage", sign_jwt(claims, "another-secret"),
                                        sign_jwt(claims, service().jwt_secret()),
                                        session.access_token + "x"};
  for (const auto& token : bad) {
    auto res = get_user(token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << token;
    EXPECT_EQ(json::parse(res->body)["code"], "bad_jwt");
  }

  // Tokens of this very session with a bad header or claims get the same
  // refusal from /user and /logout, and the session lives on.
  const auto live = verify_jwt(session.access_token, service().jwt_secret(), now()).claims;
  for (const auto& [what, token] : refused_tokens(live)) {
    // The check below is one lambda shared by all tokens, so the trace is what names the failing
    // case in the output.
    SCOPED_TRACE(what);
    httplib::Headers headers = auth_headers();
    headers.emplace("Authorization", "Bearer " + token);
    auto check = [](const httplib::Result& res) {
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403) << res->body;
      EXPECT_EQ(json::parse(res->body, nullptr, false).value("code", ""), "bad_jwt") << res->body;
    };
    check(client.Get("/auth/v1/user", headers));
    // Uses the global scope on purpose: if one of these tokens were accepted, the session would
    // end and the final lookup after the loop would fail.
    check(client.Post("/auth/v1/logout?scope=global", headers, "", "application/json"));
  }
  auto alive = get_user(session.access_token);
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

// Signs in twice as one user and once as another, so that the logout can be shown to reach beyond
// the calling session but not beyond its user.
TEST(Logout, GlobalScopeEndsEverySessionOfTheUser) {
  const auto one = service().sign_in(service().demo);
  const auto two = service().sign_in(service().demo);
  const auto other = service().sign_in(service().other);
  auto client = service().client();
  httplib::Headers headers = auth_headers();
  headers.emplace("Authorization", "Bearer " + one.access_token);

  // Must come before the real logout, while the token still has a live session, so that the 400
  // can only be about the scope.
  auto bad_scope = client.Post("/auth/v1/logout?scope=everything", headers, "", "application/json");
  ASSERT_TRUE(bad_scope);
  EXPECT_EQ(bad_scope->status, 400);

  auto out = client.Post("/auth/v1/logout?scope=global", headers, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  for (const auto& token : {one.access_token, two.access_token}) {
    auto res = get_user(token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(json::parse(res->body),
              json({{"code", "session_not_found"},
                    {"message", "Session from session_id claim in JWT does not exist"}}));
  }
  // The second session's refresh token must be dead too; otherwise that session could be resumed
  // after the logout.
  auto refresh = post_token("refresh_token", {{"refresh_token", two.refresh_token}});
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->status, 400);
  auto still = get_user(other.access_token);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
  // The token's own session is gone by now, so a second logout is refused with 403 instead of
  // answering 204 again.
  auto again = client.Post("/auth/v1/logout?scope=global", headers, "", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
}

// Maps a public object path to a file under storage in the service folder, and sends no key
// because this interface needs none. Paths that name no object, or that lead out of the folder,
// must all end in the same 404 answer.
TEST(PublicStorage, ServesObjectsAndNothingOutsideTheStorageFolder) {
  const std::filesystem::path releases = std::filesystem::path(service().dir) / "storage/releases";
  std::filesystem::create_directories(releases);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before it is requested.
  std::ofstream(releases / "latest-windows.json") << R"({"version":"1.0.5"})";

  auto client = service().client();
  auto ok = client.Get("/storage/v1/object/public/releases/latest-windows.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"version":"1.0.5"})");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");

  // From storage/releases, two steps up reach the service folder, so ../../jwt-secret points at
  // the file beside storage. The variants encode the dots, the slashes, or a leading slash,
  // because a check made before decoding would miss them.
  for (const std::string path :
       {"/storage/v1/object/public/releases/missing.json", "/storage/v1/object/public/releases",
        "/storage/v1/object/public/releases/../../jwt-secret",
        "/storage/v1/object/public/releases/%2e%2e/%2e%2e/jwt-secret",
        "/storage/v1/object/public/..%2f..%2fjwt-secret/x",
        "/storage/v1/object/public/releases/%2F..%2F..%2Fjwt-secret"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(json::parse(res->body)["error"], "not_found") << path;
    // Looks for the secret itself in the body, in addition to checking the status, so an error
    // text that quoted the file would also fail.
    EXPECT_EQ(res->body.find(service().jwt_secret()), std::string::npos);
  }
}

TEST(PublicStorage, IsServedOverHttpsWithTheFolderCa) {
  const std::filesystem::path releases = std::filesystem::path(service().dir) / "storage/releases";
  std::filesystem::create_directories(releases);
  std::ofstream(releases / "tls.json") << "{}";
  httplib::SSLClient client("127.0.0.1", service().https_port);
  client.set_ca_cert_path((service().dir + "/tls/ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/storage/v1/object/public/releases/tls.json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{}");

  // The same request without the folder's CA has to fail in the handshake. This shows that the
  // success above came from trusting that CA and not from verification being skipped.
  httplib::SSLClient untrusted("127.0.0.1", service().https_port);
  untrusted.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusted.Get("/storage/v1/object/public/releases/tls.json"));
}

}  // namespace
}  // namespace tallyden::localservice::testing
