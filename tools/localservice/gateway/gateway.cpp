/*
 * Answers sign-in, table and file requests over HTTP from a PostgreSQL database and a local
 * storage folder. install() registers an API-key check that runs before the routes, then the
 * routes themselves. token() creates or rotates a session and issue_session() signs its access
 * token; signed_claims() and rest() later verify that token with the same secret. Table requests
 * are planned into SQL against the catalog and run in one batch with the caller's role and claims.
 * Handlers are const and share the configuration and catalog, while sessions live in the database.
 */
#include "gateway.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "crypto.h"
#include "runtime/log.h"

namespace tallyden::localservice {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sent with auth answers, and also the first requested version that gets the newer error body.
constexpr std::string_view kApiVersion = "2024-01-01";
constexpr std::string_view kJson = "application/json";
// Asks for one row as a bare object instead of an array; rest() also sends it back as the content
// type.
constexpr std::string_view kObjectMedia = "application/vnd.pgrst.object+json";

// Wall-clock Unix seconds, the unit of the `exp`, `iat` and `nbf` claims.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The charset is appended here, so `type` must come without one.
void send_json(httplib::Response& res, int status, const std::string& body,
               std::string_view type = kJson) {
  res.status = status;
  res.set_content(body, std::string(type) + "; charset=utf-8");
}

// Error texts may echo request bytes that are not UTF-8; they are replaced
// rather than failing the answer.
template <typename Json>
std::string safe_dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Auth errors: status, the API-version header and the body shape that goes
// with the API version the request asked for.
void auth_error(const httplib::Request& req, httplib::Response& res, int status,
                const std::string& code, const std::string& message) {
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  const std::string version = req.get_header_value("X-Supabase-Api-Version");
  ordered_json body;
  // The pattern has to match first, because text order equals date order just for this fixed form.
  // "2024-01-01" gets the new body; "2023-12-31", a missing header or free text get the old one.
  if (std::regex_match(version, kDate) && version >= kApiVersion) {
    body["code"] = code;
    body["message"] = message;
  } else {
    // In the old shape `code` is the numeric status and the textual code moves to `error_code`.
    body["code"] = status;
    body["error_code"] = code;
    body["msg"] = message;
  }
  send_json(res, status, safe_dump(body));
}

void send_rest_error(httplib::Response& res, const ApiError& error) {
  send_json(res, error.status, safe_dump(error.body));
}

// Takes what follows the 7 characters of "Bearer ", so "Bearer abc" gives "abc". A header with
// nothing after the space counts as no token.
std::optional<std::string> bearer(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() > 7 && (header.starts_with("Bearer ") || header.starts_with("bearer "))) {
    return header.substr(7);
  }
  return std::nullopt;
}

// Must match the whole text. Handlers use it to answer a malformed id with 403 before a query,
// where it could end as a database error.
bool is_uuid(const std::string& text) {
  static const std::regex kUuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  return std::regex_match(text, kUuid);
}

// Column 0 is the complete user object as JSON text, column 1 the e-mail that issue_session() puts
// into the claims. An unknown id gives no row, which callers must check before reading.
const char* const kUserJson =
    "SELECT json_build_object('id', id, 'aud', 'authenticated', 'role', 'authenticated', "
    "'email', email, 'email_confirmed_at', email_confirmed_at, 'phone', '', "
    "'confirmed_at', email_confirmed_at, 'last_sign_in_at', last_sign_in_at, "
    "'app_metadata', json_build_object('provider', 'email', 'providers', "
    "json_build_array('email')), 'user_metadata', '{}'::json, 'identities', '[]'::json, "
    "'created_at', created_at, 'updated_at', updated_at, 'is_anonymous', false)::text, email "
    "FROM auth.users WHERE id = $1";

// Looks at the last extension and respects case: "a.tar.gz" is found as ".gz", while ".PNG" falls
// back to the binary default.
std::string content_type_for(const std::filesystem::path& path) {
  static const std::map<std::string, std::string> kTypes = {{".json", "application/json"},
                                                            {".txt", "text/plain; charset=utf-8"},
                                                            {".sig", "text/plain; charset=utf-8"},
                                                            {".html", "text/html; charset=utf-8"},
                                                            {".png", "image/png"},
                                                            {".svg", "image/svg+xml"},
                                                            {".zip", "application/zip"},
                                                            {".gz", "application/gzip"}};
  const auto it = kTypes.find(path.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// Who is calling the database REST interface, from the Authorization header.
struct Gateway::Caller {
  // The defaults hold for a request without a token or with the publishable key as its token. Role
  // and claims go to the database together, so they must change together.
  std::string role = "anon";
  std::string claims = R"({"role":"anon"})";
};

Gateway::Gateway(GatewayConfig config, Catalog catalog)
    : config_(std::move(config)), catalog_(std::move(catalog)) {
}

// Handlers read `results` by position, so the order of their add() calls must match the indexes
// they use.
PgOutcome Gateway::run(const PgBatch& batch) const {
  return thread_connection(config_.database).run(batch);
}

// The registered handlers capture `this`, so the gateway must outlive the server and stay at its
// address.
void Gateway::install(httplib::Server& server) const {
  // This is 1,048,576 bytes; the 413 text in the error handler names the same limit and must
  // change with it.
  server.set_payload_max_length(std::size_t{1} << 20U);
  server.set_keep_alive_max_count(1000);
  // Answers go out in two writes (head, body); without this, delayed ACKs
  // add about 40 ms to every request on a kept-alive connection.
  server.set_tcp_nodelay(true);

  // The publishable key opens every door but public storage, whose objects
  // are fetched by plain downloaders.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Unhandled lets routing go on to the matching handler; Handled ends the request with the
    // answer written here.
    if (req.path.starts_with("/storage/v1/object/public/")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The header wins; the query parameter is read when the header is missing or empty.
    std::string key = req.get_header_value("apikey");
    if (key.empty()) key = req.get_param_value("apikey");
    if (key.empty()) {
      send_json(
          res, 401,
          R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!constant_time_equal(key, config_.publishable_key)) {
      send_json(
          res, 401,
          R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Set before the handler runs, so auth successes and errors carry it without setting it
    // themselves.
    if (req.path.starts_with("/auth/v1/")) {
      res.set_header("X-Supabase-Api-Version", std::string(kApiVersion));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Answers that the HTTP layer makes itself (too large, unknown route, bad
  // request line) still get a JSON body.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                   httplib::Response& res) {
    // A handler that wrote its own error body keeps it; without this test the specific texts of
    // auth, REST and storage errors would be overwritten.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      send_json(
          res, 413,
          R"({"code":"PGRST102","details":null,"hint":null,"message":"Request body is larger than 1 MiB"})");
    } else if (res.status == 404 && req.path.starts_with("/auth/v1/")) {
      auth_error(req, res, 404, "not_found", "Not found");
    } else {
      // The remaining failures keep their status and get a general message.
      const json body = {{"message", res.status == 404 ? "no Route matched with those values"
                                                       : "request could not be handled"}};
      send_json(res, res.status, safe_dump(body));
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  // The exception's text goes to the log and the client gets a fixed body. Anything not derived
  // from std::exception is logged as "unknown error".
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "unknown error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log::error("gateway: request failed:", what);
        send_json(res, 500,
                  R"({"code":"XX000","details":null,"hint":null,"message":"internal error"})");
      });

  // Answers without asking the database, though the key check above still applies.
  server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200,
              R"({"version":"local","name":"GoTrue","description":"Tallyden local auth"})");
  });
  server.Post("/auth/v1/token",
              [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
  server.Get("/auth/v1/user",
             [this](const httplib::Request& req, httplib::Response& res) { user(req, res); });
  server.Post("/auth/v1/logout",
              [this](const httplib::Request& req, httplib::Response& res) { logout(req, res); });

  // The group captures a single path segment as `matches[1]`; a deeper path matches no route and
  // ends in the error handler's 404.
  const std::string table = R"(/rest/v1/([^/]+))";
  server.Get(table, [this](const httplib::Request& req, httplib::Response& res) {
    rest(req, res, RestMethod::kGet);
  });
  server.Post(table, [this](const httplib::Request& req, httplib::Response& res) {
    rest(req, res, RestMethod::kPost);
  });
  server.Patch(table, [this](const httplib::Request& req, httplib::Response& res) {
    rest(req, res, RestMethod::kPatch);
  });
  server.Delete(table, [this](const httplib::Request& req, httplib::Response& res) {
    rest(req, res, RestMethod::kDelete);
  });

  // Unlike the table pattern, `.+` runs across slashes, so nested object paths arrive whole.
  server.Get(R"(/storage/v1/object/public/(.+))",
             [this](const httplib::Request& req, httplib::Response& res) { storage(req, res); });
}

// ---- auth ----

void Gateway::token(const httplib::Request& req, httplib::Response& res) const {
  const std::string grant = req.get_param_value("grant_type");
  // Parsed before the grant is looked at, so a malformed body gives bad_json whatever the grant
  // type is.
  const json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    auth_error(req, res, 400, "bad_json", "Could not parse request body as JSON");
    return;
  }
  // A missing member and one of another type both read as empty, so {"email": 5} is answered like
  // an absent e-mail. An empty password still goes on to the database check.
  auto text = [&](const char* member) {
    const auto it = body.find(member);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  if (grant == "password") {
    const std::string email = text("email");
    const std::string password = text("password");
    if (email.empty()) {
      auth_error(req, res, 400, "validation_failed", "missing email or phone");
      return;
    }
    // Unknown e-mails pay the same bcrypt check as known ones (see schema.sql).
    PgBatch check;
    check.add("SELECT auth.password_account($1, $2)", {email, password});
    auto found = run(check);
    if (!found.ok()) {
      log::error("gateway: sign-in query failed:", found.message());
      auth_error(req, res, 500, "unexpected_failure", "Database error querying schema");
      return;
    }
    // A null account id has one answer, which does not say whether the e-mail or the password was
    // wrong.
    if (!found.results[0].at(0, 0)) {
      auth_error(req, res, 400, "invalid_credentials", "Invalid login credentials");
      return;
    }
    const std::string user_id = found.results[0].text(0, 0);
    // 24 bytes make a 32-character token. The database gets its hash; the plain text goes to the
    // client alone.
    const std::string refresh = random_token(24);
    PgBatch create;
    // One statement creates the session and its first refresh token, so neither exists without the
    // other. `t` reads the new row through RETURNING, as a table scan in the same statement would
    // not see it, and runs although nothing selects from it.
    create.add(
        "WITH s AS (INSERT INTO auth.sessions (user_id) VALUES ($1) RETURNING id, user_id), "
        "t AS (INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) "
        "SELECT $2, id, user_id FROM s) SELECT id FROM s",
        {user_id, sha256_hex(refresh)});
    // Has to run before issue_session() loads the user, so that the answer shows the time of this
    // sign-in.
    create.add("UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1", {user_id});
    auto created = run(create);
    if (!created.ok()) {
      log::error("gateway: session creation failed:", created.message());
      auth_error(req, res, 500, "unexpected_failure", "Database error creating session");
      return;
    }
    issue_session(req, res, user_id, created.results[0].text(0, 0), refresh);
    return;
  }

  if (grant == "refresh_token") {
    const std::string presented = text("refresh_token");
    if (presented.empty()) {
      auth_error(req, res, 400, "validation_failed", "refresh_token required");
      return;
    }
    // Drawn before the old token is known to be good; if the rotation matches no row, this one is
    // dropped unstored.
    const std::string refresh = random_token(24);
    // The used token is revoked in the same statement that hands out the next
    // one; a concurrent second use waits for the row and then finds it revoked.
    PgBatch rotate;
    // Each step feeds the next: when `old` matches nothing, `s` and `t` stay empty, no token is
    // stored and no row comes back. That empty result leads to the reuse check.
    rotate.add(
        "WITH old AS (UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() "
        "WHERE token_hash = $1 AND NOT revoked RETURNING session_id, user_id), "
        "s AS (UPDATE auth.sessions SET updated_at = now() FROM old "
        "WHERE auth.sessions.id = old.session_id RETURNING auth.sessions.id, "
        "auth.sessions.user_id), "
        "t AS (INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) "
        "SELECT $2, id, user_id FROM s) SELECT id::text, user_id::text FROM s",
        {sha256_hex(presented), sha256_hex(refresh)});
    auto rotated = run(rotate);
    if (!rotated.ok()) {
      log::error("gateway: refresh failed:", rotated.message());
      auth_error(req, res, 500, "unexpected_failure", "Database error refreshing session");
      return;
    }
    // Column 0 is the session and column 1 the user, while issue_session() takes the user first.
    if (!rotated.results[0].rows.empty()) {
      issue_session(req, res, rotated.results[0].text(0, 1), rotated.results[0].text(0, 0),
                    refresh);
      return;
    }
    // A revoked token used again means it leaked or was copied: as the hosted
    // service does, every refresh token of its session is revoked, while the
    // session and its access tokens live on until those expire.
    PgBatch reuse;
    // `r` finds the session by hash whether or not the token is revoked. An unknown hash gives a
    // count of 0 and revokes nothing; a known one revokes what is still open in its session.
    reuse.add(
        "WITH r AS (SELECT session_id FROM auth.refresh_tokens WHERE token_hash = $1), "
        "v AS (UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() "
        "WHERE session_id IN (SELECT session_id FROM r) AND NOT revoked) "
        "SELECT count(*) FROM r",
        {sha256_hex(presented)});
    auto reused = run(reuse);
    // ok() comes first because the result is read on success; a failed query is answered like an
    // unknown token.
    if (reused.ok() && reused.results[0].text(0, 0) != "0") {
      auth_error(req, res, 400, "refresh_token_already_used",
                 "Invalid Refresh Token: Already Used");
    } else {
      auth_error(req, res, 400, "refresh_token_not_found",
                 "Invalid Refresh Token: Refresh Token Not Found");
    }
    return;
  }

  // Reached by any other grant type, a missing one included.
  auth_error(req, res, 400, "validation_failed", "unsupported_grant_type");
}

// The last step of both grants: the session row and the refresh token's hash must already be
// stored, since here the plain token is just passed on to the client.
void Gateway::issue_session(const httplib::Request& req, httplib::Response& res,
                            const std::string& user_id, const std::string& session_id,
                            const std::string& refresh_token) const {
  PgBatch load;
  load.add(kUserJson, {user_id});
  auto loaded = run(load);
  if (!loaded.ok() || loaded.results[0].rows.empty()) {
    auth_error(req, res, 500, "unexpected_failure", "Database error loading user");
    return;
  }
  // The clock is read once so that `iat`, `exp`, `expires_at` and the `amr` time agree: at 1000
  // with an expiry of 3600, both end times are 4600.
  const std::int64_t now = now_seconds();
  const std::int64_t expires_at = now + config_.jwt_expiry;
  // Later requests depend on these: rest() permits the role "authenticated", user() looks up `sub`
  // and `session_id`, and logout() refuses a token unless both are UUIDs.
  const json claims = {{"iss", config_.issuer},
                       {"sub", user_id},
                       {"aud", "authenticated"},
                       {"exp", expires_at},
                       {"iat", now},
                       {"email", loaded.results[0].text(0, 1)},
                       {"phone", ""},
                       {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                       {"user_metadata", json::object()},
                       {"role", "authenticated"},
                       {"aal", "aal1"},
                       {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
                       {"session_id", session_id},
                       {"is_anonymous", false}};
  ordered_json session;
  session["access_token"] = sign_jwt(claims, config_.jwt_secret);
  session["token_type"] = "bearer";
  session["expires_in"] = config_.jwt_expiry;
  session["expires_at"] = expires_at;
  session["refresh_token"] = refresh_token;
  // Parsed so that the user is nested as an object; the raw text would be embedded as a quoted
  // string.
  session["user"] = ordered_json::parse(loaded.results[0].text(0, 0));
  send_json(res, 200, session.dump());
}

// On failure the error answer is already written and nullopt returned, so callers must return
// without touching the response. A missing token gives 401, a refused one 403, expired tokens
// included, where rest() answers those with 401.
std::optional<nlohmann::json> Gateway::signed_claims(const httplib::Request& req,
                                                     httplib::Response& res) const {
  const auto token = bearer(req);
  if (!token) {
    auth_error(req, res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  auto check = verify_jwt(*token, config_.jwt_secret, now_seconds());
  if (check.status != JwtStatus::kOk) {
    auth_error(req, res, 403, "bad_jwt",
               "invalid JWT: unable to parse or verify signature, " + check.reason);
    return std::nullopt;
  }
  return std::move(check.claims);
}

void Gateway::user(const httplib::Request& req, httplib::Response& res) const {
  const auto claims = signed_claims(req, res);
  if (!claims) return;
  // value() would throw on a claim of another type, but verify_jwt() has already required strings;
  // the default covers absent claims.
  const std::string sub = claims->value("sub", "");
  const std::string session_id = claims->value("session_id", "");
  if (!is_uuid(sub)) {
    auth_error(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");
    return;
  }
  PgBatch batch;
  batch.add(kUserJson, {sub});
  // A session id that is not a UUID is bound as null. `id = NULL` matches no row, so the count is
  // 0 and the request ends as session_not_found, not as a database error.
  batch.add("SELECT count(*) FROM auth.sessions WHERE id = $1 AND user_id = $2",
            {is_uuid(session_id) ? PgValue(session_id) : PgValue(), sub});
  auto outcome = run(batch);
  if (!outcome.ok()) {
    auth_error(req, res, 500, "unexpected_failure", "Database error loading user");
    return;
  }
  // Tested before the session count, so a deleted user is reported as such even when the session
  // is gone too.
  if (outcome.results[0].rows.empty()) {
    auth_error(req, res, 403, "user_not_found", "User from sub claim in JWT does not exist");
    return;
  }
  if (outcome.results[1].text(0, 0) == "0") {
    auth_error(req, res, 403, "session_not_found",
               "Session from session_id claim in JWT does not exist");
    return;
  }
  // Parsing and dumping again removes the spacing of the database's JSON text and keeps its member
  // order.
  send_json(res, 200, ordered_json::parse(outcome.results[0].text(0, 0)).dump());
}

void Gateway::logout(const httplib::Request& req, httplib::Response& res) const {
  const auto claims = signed_claims(req, res);
  if (!claims) return;
  const std::string sub = claims->value("sub", "");
  const std::string session_id = claims->value("session_id", "");
  // Stricter than user(): both ids are needed here, since the statements below compare or cast
  // them.
  if (!is_uuid(sub) || !is_uuid(session_id)) {
    auth_error(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");
    return;
  }
  // A request without a scope ends just the session its token belongs to.
  const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "local";
  std::string sql;
  if (scope == "global") {
    // The test on $1 is true for the UUID checked above. It keeps the parameter in use and gives
    // it a type, so all three statements take the same two values.
    sql = "DELETE FROM auth.sessions WHERE user_id = $2 AND $1::uuid IS NOT NULL";
  } else if (scope == "local") {
    sql = "DELETE FROM auth.sessions WHERE id = $1 AND user_id = $2";
  } else if (scope == "others") {
    sql = "DELETE FROM auth.sessions WHERE id <> $1 AND user_id = $2";
  } else {
    auth_error(req, res, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    return;
  }
  PgBatch batch;
  // Counted before the delete in the same batch; afterwards a local logout would find its own
  // session gone and report it as missing.
  batch.add("SELECT count(*) FROM auth.sessions WHERE id = $1 AND user_id = $2", {session_id, sub});
  batch.add(sql, {session_id, sub});
  auto outcome = run(batch);
  if (!outcome.ok()) {
    auth_error(req, res, 500, "unexpected_failure", "Database error ending session");
    return;
  }
  if (outcome.results[0].text(0, 0) == "0") {
    auth_error(req, res, 403, "session_not_found",
               "Session from session_id claim in JWT does not exist");
    return;
  }
  res.status = 204;
}

// ---- database REST ----

void Gateway::rest(const httplib::Request& req, httplib::Response& res, RestMethod method) const {
  const bool read = method == RestMethod::kGet;
  // Reads name their schema in one header and writes in another; a missing header means public.
  const std::string profile = req.get_header_value(read ? "Accept-Profile" : "Content-Profile");
  if (!profile.empty() && profile != "public") {
    send_rest_error(res,
                    rest_error(406, "PGRST106", "The schema must be one of the following: public"));
    return;
  }

  Caller caller;
  // The publishable key may also come as the bearer token. It is not a JWT, so such a caller stays
  // anonymous instead of failing verification.
  if (const auto token = bearer(req); token && *token != config_.publishable_key) {
    const auto check = verify_jwt(*token, config_.jwt_secret, now_seconds());
    // Expiry gets its own code and message, so a client can tell that a refresh is due from a
    // token that is simply bad.
    if (check.status == JwtStatus::kExpired) {
      res.set_header("WWW-Authenticate",
                     R"(Bearer error="invalid_token", error_description="JWT expired")");
      send_rest_error(res, rest_error(401, "PGRST303", "JWT expired"));
      return;
    }
    // A valid token without a role counts as "anon". The two permitted names are tested because
    // this text becomes the database role below.
    const std::string role =
        check.status == JwtStatus::kOk ? check.claims.value("role", "anon") : "";
    if (check.status != JwtStatus::kOk || (role != "anon" && role != "authenticated")) {
      // Expired tokens have already returned, so the last text is left for kBadSignature. All four
      // are fixed strings, which lets the header below quote them unescaped.
      const std::string message = check.status == JwtStatus::kMalformed
                                      ? "JWSError (CompactDecodeError Invalid number of parts)"
                                  : check.status == JwtStatus::kBadClaims ? "JWT claims are invalid"
                                  : check.status == JwtStatus::kOk ? "JWT role is not permitted"
                                                                   : "JWSError JWSInvalidSignature";
      res.set_header("WWW-Authenticate",
                     "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
      send_rest_error(res, rest_error(401, "PGRST301", message));
      return;
    }
    caller.role = role;
    caller.claims = safe_dump(check.claims);
  }

  RestRequest request;
  request.method = method;
  request.table = req.matches[1];
  // The parameters are a multimap, so a name given twice arrives as two entries, for example a
  // lower and an upper bound on one column.
  for (const auto& [key, value] : req.params) request.params.emplace_back(key, value);
  request.body = req.body;
  // A substring search, so the media type counts anywhere in a longer Accept list.
  request.want_object = req.get_header_value("Accept").find(kObjectMedia) != std::string::npos;
  const std::string prefer = req.get_header_value("Prefer");
  request.return_representation = prefer.find("return=representation") != std::string::npos;

  // A request the planner refuses is answered here, before any database work.
  auto planned = plan_rest(catalog_, request);
  if (auto* error = std::get_if<ApiError>(&planned)) {
    send_rest_error(res, *error);
    return;
  }
  auto& plan = std::get<RestPlan>(planned);
  PgBatch batch;
  // The third argument, true, limits both settings to the current transaction. They must therefore
  // come first and share a transaction with the plan, or its SQL would run without the caller's
  // role and claims.
  batch.add("SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
            {caller.role, caller.claims});
  batch.add(plan.sql, plan.params);
  auto outcome = run(batch);
  if (outcome.error) {
    const PgError& e = *outcome.error;
    // Taken out before the general mapping, which would put the SQLSTATE into the body instead of
    // PGRST116.
    if (e.sqlstate == "PT406") {
      send_rest_error(res, rest_error(406, "PGRST116", e.message, e.detail));
      return;
    }
    // Class 08 holds the connection errors, which concern the operator and not the request, so
    // they are logged too.
    if (e.sqlstate.starts_with("08")) log::error("gateway: database unreachable:", e.message);
    // Whether the caller is anonymous is passed along, so the status can differ for signed-in
    // callers with the same SQLSTATE.
    send_rest_error(res, rest_error(status_for_sqlstate(e.sqlstate, caller.role != "anon"),
                                    e.sqlstate, e.message, e.detail, e.hint));
    return;
  }
  // Result 0 belongs to set_config. The plan's row has the JSON text in column 0 and the number of
  // rows in column 1.
  const PgRows& rows = outcome.results[1];
  const PgValue& data = rows.at(0, 0);
  const long long count = std::stoll(rows.at(0, 1).value_or("0"));
  const std::string range = count == 0 ? "*/*" : "0-" + std::to_string(count - 1) + "/*";

  // Zero rows and several rows are both refused. This applies to reads; a write's SQL has already
  // run by now.
  if (read && request.want_object && count != 1) {
    send_rest_error(res,
                    rest_error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                               "The result contains " + std::to_string(count) + " rows"));
    return;
  }
  const std::string_view type = request.want_object ? kObjectMedia : kJson;
  if (read) {
    res.set_header("Content-Range", range);
    send_json(res, 200, data.value_or("[]"), type);
  } else if (request.return_representation) {
    // Inserts answer 201 without a range; updates and deletes answer 200 with the range of
    // affected rows.
    res.set_header("Content-Range", method == RestMethod::kPost ? "*/*" : range);
    send_json(res, method == RestMethod::kPost ? 201 : 200, data.value_or("[]"), type);
  } else {
    res.set_header("Content-Range", method == RestMethod::kPost ? "*/*" : range);
    // Without a requested representation there is no body, so updates and deletes answer 204.
    res.status = method == RestMethod::kPost ? 201 : 204;
  }
}

// ---- public storage ----

void Gateway::storage(const httplib::Request& req, httplib::Response& res) const {
  auto not_found = [&res] {
    send_json(res, 404, R"({"statusCode":"404","error":"not_found","message":"Object not found"})");
  };
  const std::string relative = req.matches[1];
  // Only plain names: no empty, "." or ".." segments, no backslashes or NULs.
  std::filesystem::path path = config_.dir / "storage";
  std::stringstream parts(relative);
  std::string segment;
  int segments = 0;
  while (std::getline(parts, segment, '/')) {
    // The explicit length 2 keeps the NUL in the search set; without it the string would end after
    // the backslash.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
      not_found();
      return;
    }
    path /= segment;
    ++segments;
  }
  // At least a folder and a name are needed: "a/b.txt" passes, "b.txt" does not. getline() yields
  // no empty segment for a trailing slash, so "a/b/" has to be caught separately.
  if (segments < 2 || relative.ends_with("/")) {
    not_found();
    return;
  }
  std::error_code ec;
  const auto root = std::filesystem::canonical(config_.dir / "storage", ec);
  // canonical() resolves symbolic links and fails if the path does not exist. It is skipped after
  // a first failure because a second call would overwrite `ec`.
  const auto real = ec ? path : std::filesystem::canonical(path, ec);
  // Compares whole path components: the file lies below the root when the root is used up first. A
  // link leading out of the folder gives 404, and a sibling such as "storage-old" does not pass as
  // "storage".
  const auto [root_end, real_it] =
      std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (ec || root_end != root.end() || !std::filesystem::is_regular_file(real, ec)) {
    not_found();
    return;
  }
  std::ifstream in(real, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // Tests the input stream, not `content`: copying an empty file sets the fail bit on `content`,
  // yet such a file is answered with 200 and an empty body. A file that cannot be opened gives
  // 404.
  if (!in) {
    not_found();
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "max-age=3600");
  // The type follows the resolved path, so a link is served with the type of its target.
  res.set_content(content.str(), content_type_for(real));
}

}  // namespace tallyden::localservice
