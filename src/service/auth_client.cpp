/*
 * Keeps one sign-in session with the auth service: loads it from storage, refreshes it before it
 * runs out, and signs in and out over HTTP. Construction spawns a start-up pass that recovers the
 * stored session; the public operations wait for it before they do their own work. Session reads
 * and refreshes run under lock_, which also keeps other copies of the program out. Reads, start-up
 * and the timer ticks all refresh through callRefreshToken(), which lets one refresh run at a time
 * and shares its result. Failures come back as AuthError values in the results, while background
 * work logs them.
 */
#include "service/auth_client.h"

#include <exception>
#include <utility>

#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "runtime/sleep.h"

namespace tallyden {
namespace {

// Division rounded down, where C++ rounds toward zero. For -7 and 2, q starts as -3 with remainder
// -1; the signs differ, so the result is -4. With 7 and 2 it stays 3. b must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// What the caller running a refresh shares with those waiting for it. It is held by shared_ptr
// because waiters still read result after refreshing_ has let go of it; result must be written
// before done is set.
struct AuthClient::RefreshState {
  explicit RefreshState(Loop& loop) : done(loop) {}
  AsyncEvent done;
  SessionResult result;
};

// Empty when there is no user, the record is not an object, it has no "id", or keyText() gives no
// text for the value, so callers need not tell these cases apart.
std::string UserResult::id() const {
  if (!user || !user->is_object()) return {};
  const auto it = user->find("id");
  if (it == user->end()) return {};
  return keyText(*it).value_or("");
}

AuthClient::AuthClient(const ServiceConfig& config, Loop& loop, HttpTransport& http,
                       LocalStorage& storage, const std::filesystem::path& lockFolder, bool visible,
                       SecretStore* keyring)
    : config_(config),
      loop_(loop),
      http_(http),
      storage_(storage),
      vault_(storage, config.storageKey(), config.projectRef, keyring),
      lock_(loop, lockFolder.empty() ? std::filesystem::path()
                                     : lockFolder / (config.storageKey() + ".lock")),
      initialized_(loop),
      visible_(visible) {
  spawn(initialize(), "session start-up");
}

AuthClient::~AuthClient() = default;

// ---- storage ----

// Where the record lives (keyring or file) is the vault's business. A file it
// had to discard (unreadable here) takes the session's other records along.
Task<std::optional<std::string>> AuthClient::readStored() {
  // Looked up before the read, because the read itself may discard the file. Only a file that was
  // there before and is gone after triggers the clean-up; a missing record whose file is still in
  // place leaves the other records alone.
  const bool hadFile = storage_.getItem(config_.storageKey()).has_value();
  std::optional<std::string> record = co_await vault_.read();
  if (!record && hadFile && !storage_.getItem(config_.storageKey())) co_await removeSession();
  co_return record;
}

// Returns false when the vault could not store the record. The session is then removed altogether,
// so the record it was meant to replace does not linger as if it were current. Success drops only
// the code verifier and leaves the user record.
Task<bool> AuthClient::saveSession(std::string record) {
  const bool stored = co_await vault_.write(std::move(record));
  if (!stored) {
    co_await removeSession();
    co_return false;
  }
  storage_.removeItem(config_.codeVerifierKey());
  co_return true;
}

Task<void> AuthClient::removeSession() {
  storage_.removeItem(config_.codeVerifierKey());
  storage_.removeItem(config_.userKey());
  co_await vault_.remove();
}

// Reads storage again and returns its session only if that carries a refresh token other than
// `used`. If "A" was used and "B" is stored, someone else has refreshed since and B's session is
// returned; if "A" is still stored, the answer is nullopt.
Task<std::optional<AuthSession>> AuthClient::replacedSession(std::string used) {
  const std::optional<std::string> stored = co_await readStored();
  if (!stored) co_return std::nullopt;
  std::optional<AuthSession> session = AuthSession::fromStoredText(*stored);
  if (!session || session->refreshToken().empty() || session->refreshToken() == used) {
    co_return std::nullopt;
  }
  co_return session;
}

// ---- requests ----

HttpRequest AuthClient::authRequest(AuthCall call, const std::string* accessToken,
                                    const Json* body) const {
  HttpRequest request;
  std::string path;
  switch (call) {
    case AuthCall::kPassword:
      request.method = "POST";
      path = "/token?grant_type=password";
      break;
    case AuthCall::kRefresh:
      request.method = "POST";
      path = "/token?grant_type=refresh_token";
      break;
    case AuthCall::kUser:
      request.method = "GET";
      path = "/user";
      break;
    case AuthCall::kLogout:
      request.method = "POST";
      path = "/logout?scope=global";
      break;
  }
  request.url = config_.authUrl() + path;
  // Calls made without a user's token, the password and refresh grants, present the publishable
  // key as bearer instead.
  const std::string bearer = accessToken != nullptr ? *accessToken : config_.publishableKey;
  request.headers = {{"apikey", config_.publishableKey},
                     {"Authorization", "Bearer " + bearer},
                     {"X-Client-Info", clientInfo()},
                     {"X-Supabase-Api-Version", "2024-01-01"}};
  // Goes by method, not by body: the logout call has no body but still states a content type.
  if (request.method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  }
  if (body != nullptr) request.body = body->dump();
  return request;
}

// Sets error for a transport failure, a status outside 200 to 299, or a body that is not JSON. A
// 2xx answer with an empty body sets neither error nor body, so callers must check body before
// using it.
AuthClient::AuthReply AuthClient::readAuthReply(const HttpResult& result) {
  AuthReply reply;
  const HttpResponse* response = result.response();
  if (response == nullptr || response->status < 200 || response->status >= 300) {
    reply.error = classifyAuthFailure(result);
    return reply;
  }
  if (!response->body.empty()) {
    reply.body = parseJson(response->body);
    if (!reply.body) {
      AuthError error;
      error.message = "The service's answer is not JSON";
      error.status = response->status;
      reply.error = std::move(error);
    }
  }
  return reply;
}

// ---- session reads and refresh ----

Task<SessionResult> AuthClient::loadSession() {
  const std::optional<std::string> stored = co_await readStored();
  if (!stored) co_return SessionResult{};
  std::optional<AuthSession> session = AuthSession::fromStoredText(*stored);
  if (!session) {
    co_await removeSession();
    co_return SessionResult{};
  }
  // expiresAt() is in seconds and the loop's clock in milliseconds, hence the factor 1000. A
  // session with exactly kExpiryMargin left still counts as good.
  if (session->expiresAt() * 1000 - loop_.now() >= kExpiryMargin) {
    co_return SessionResult{std::move(session), std::nullopt};
  }
  std::string refreshToken = session->refreshToken();
  SessionResult refreshed = co_await callRefreshToken(std::move(refreshToken));
  co_return refreshed;
}

// Joins a refresh that is already running, in which case the token passed in is not used and the
// caller gets the running refresh's result, error included.
Task<SessionResult> AuthClient::callRefreshToken(std::string refreshToken) {
  if (refreshing_) {
    // Own reference: refreshing_ is reset before the waiters resume, so reading the result through
    // it would fail.
    const std::shared_ptr<RefreshState> state = refreshing_;
    AsyncEvent::Awaiter finished = state->done.wait();
    co_await finished;
    co_return state->result;
  }
  const auto state = std::make_shared<RefreshState>(loop_);
  refreshing_ = state;
  SessionResult result;
  try {
    result = co_await refreshWithRetries(std::move(refreshToken));
  } catch (const std::exception& e) {
    AuthError error;
    error.message = e.what();
    error.status = 500;
    result.error = std::move(error);
  }
  // The result is in place and refreshing_ is clear before the event is set, so a waiter finds the
  // answer, and a call it makes next starts a new refresh instead of joining this finished one.
  state->result = result;
  refreshing_.reset();
  state->done.set();
  co_return result;
}

// Tries until the service answers with a session, the error is not retryable, or the next try
// would start too late. With a first delay of d the pauses are d, 2d, 4d and so on.
Task<SessionResult> AuthClient::refreshWithRetries(std::string refreshToken) {
  const Millis started = loop_.now();
  Json body = Json::object();
  body["refresh_token"] = refreshToken;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      SleepAwaitable pause = sleep_for(loop_, kFirstRetryDelay << (attempt - 1));
      co_await pause;
    }
    HttpRequest request = authRequest(AuthCall::kRefresh, nullptr, &body);
    const HttpResult answer = co_await http_.send(std::move(request));
    AuthReply reply = readAuthReply(answer);
    AuthError error;
    if (!reply.error) {
      std::optional<AuthSession> session =
          reply.body ? AuthSession::fromTokenResponse(std::move(*reply.body), loop_.now())
                     : std::nullopt;
      if (session) {
        // Unsaved, the session still serves this call; the next read finds none.
        (void)co_await saveSession(session->text());
        co_return SessionResult{std::move(session), std::nullopt};
      }
      error = AuthError::invalidTokenResponse();
    } else {
      error = std::move(*reply.error);
    }
    // Counts the coming pause as well: after attempt 0 it is kFirstRetryDelay << 0, the same value
    // the next round sleeps for. The budget limits when a try may start; a request under way is
    // not cut short by it.
    if (error.retryable() && loop_.now() + (kFirstRetryDelay << attempt) - started < kRetryBudget) {
      continue;
    }
    // A copy that took the lock over while this one waited may have refreshed
    // with the same token: the service then refuses ours, and its session is
    // the one to keep.
    if (std::optional<AuthSession> theirs = co_await replacedSession(refreshToken)) {
      log::info("session was refreshed by another copy of the program; using it");
      co_return SessionResult{std::move(theirs), std::nullopt};
    }
    // Must come after the check above, or it would delete the other copy's session. A retryable
    // error keeps the stored session, so a later call can try the same token again.
    if (!error.retryable()) co_await removeSession();
    co_return SessionResult{std::nullopt, std::move(error)};
  }
}

// ---- start-up and background refresh ----

Task<void> AuthClient::initialize() {
  {
    const SessionLock::Guard guard = co_await lock_.acquire();
    co_await recoverAndRefresh();
  }
  initialized_.set();
  // Reads the flag only now, so changes made through setVisible() during start-up count.
  if (visible_) startAutoRefresh();
}

// Operations await this before they take lock_, since initialize() needs that lock itself before
// it can set the event.
Task<void> AuthClient::whenInitialized() {
  if (initialized_.isSet()) co_return;
  AsyncEvent::Awaiter ready = initialized_.wait();
  co_await ready;
}

// Runs with lock_ held by its callers. It differs from loadSession() in returning nothing: a
// failed refresh is only logged, and start-up goes on regardless.
Task<void> AuthClient::recoverAndRefresh() {
  const std::optional<std::string> stored = co_await readStored();
  if (!stored) co_return;
  const std::optional<AuthSession> session = AuthSession::fromStoredText(*stored);
  if (!session) {
    log::warn("stored session is not valid; removed");
    co_await removeSession();
    co_return;
  }
  if (session->expiresAt() * 1000 - loop_.now() >= kExpiryMargin) co_return;
  std::string refreshToken = session->refreshToken();
  const SessionResult refreshed = co_await callRefreshToken(std::move(refreshToken));
  if (refreshed.error) log::error("session refresh at start failed:", refreshed.error->message);
}

Task<void> AuthClient::recoverOnVisible() {
  const SessionLock::Guard guard = co_await lock_.acquire();
  // The wait for the lock may have been long, and the program may have been hidden again
  // meanwhile.
  if (!visible_) co_return;
  co_await recoverAndRefresh();
}

// Uses tryAcquire() rather than waiting, so ticks do not pile up behind a slow operation; the
// repeating timer brings another chance.
Task<void> AuthClient::autoRefreshTick() {
  const std::optional<SessionLock::Guard> guard = lock_.tryAcquire();
  if (!guard) co_return;  // someone else is at work on the session
  try {
    const Millis now = loop_.now();
    const SessionResult current = co_await loadSession();
    if (current.error) {
      log::error("session refresh tick failed:", current.error->message);
      co_return;
    }
    if (!current.session || current.session->refreshToken().empty() ||
        current.session->expiresAt() == 0) {
      co_return;
    }
    // Whole ticks until expiry, rounded down: two and a half intervals left give 2, and a session
    // that ran out half an interval ago gives -1, not 0. A count equal to kTickThreshold already
    // refreshes.
    const std::int64_t ticksLeft =
        floorDiv(current.session->expiresAt() * 1000 - now, kTickInterval);
    if (ticksLeft > kTickThreshold) co_return;
    std::string refreshToken = current.session->refreshToken();
    const SessionResult refreshed = co_await callRefreshToken(std::move(refreshToken));
    if (refreshed.error) log::error("session refresh tick failed:", refreshed.error->message);
  } catch (const std::exception& e) {
    log::error("session refresh tick failed:", e.what());
  }
}

void AuthClient::startAutoRefresh() {
  stopAutoRefresh();
  ticks_ = Timer(
      loop_, kTickInterval, [this] { spawn(autoRefreshTick(), "session refresh tick"); },
      Timer::kRepeat);
  // A separate one-shot tick, so the session is checked at once instead of after the first
  // interval, yet from the loop and not inside this call.
  firstTick_ = Timer(loop_, 0, [this] { spawn(autoRefreshTick(), "session refresh tick"); });
}

// Stops future ticks only; one already spawned runs to its end.
void AuthClient::stopAutoRefresh() {
  ticks_.cancel();
  firstTick_.cancel();
}

void AuthClient::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (!initialized_.isSet()) return;  // start-up follows the flag when it finishes
  if (visible) {
    startAutoRefresh();
    // The first tick and this recovery may overlap. The recovery waits for the lock while a tick
    // that finds it taken gives up, so they do not work on the session side by side.
    spawn(recoverOnVisible(), "session recovery");
  } else {
    stopAutoRefresh();
  }
}

// ---- operations ----

Task<SessionResult> AuthClient::getSession() {
  co_await whenInitialized();
  const SessionLock::Guard guard = co_await lock_.acquire();
  SessionResult result = co_await loadSession();
  co_return result;
}

Task<UserResult> AuthClient::getUser() {
  co_await whenInitialized();
  const SessionLock::Guard guard = co_await lock_.acquire();
  const SessionResult current = co_await loadSession();
  if (current.error) co_return UserResult{std::nullopt, current.error};
  if (!current.session) co_return UserResult{std::nullopt, AuthError::sessionMissingError()};

  const std::string token = current.session->accessToken();
  HttpRequest request = authRequest(AuthCall::kUser, &token, nullptr);
  const HttpResult answer = co_await http_.send(std::move(request));
  AuthReply reply = readAuthReply(answer);
  if (reply.error) {
    // The service no longer knows this session, so it is removed here too, unless storage
    // meanwhile holds a newer one that this refusal does not concern.
    if (reply.error->sessionMissing() &&
        !(co_await replacedSession(current.session->refreshToken()))) {
      co_await removeSession();
    }
    co_return UserResult{std::nullopt, std::move(reply.error)};
  }
  if (reply.body && reply.body->is_object()) {
    // Accepts both shapes: {"user": {"id": "7"}} yields the inner object, while {"id": "7"} is
    // returned whole. An empty or non-object answer falls through to the error below.
    const auto inner = reply.body->find("user");
    if (inner != reply.body->end() && inner->is_object())
      co_return UserResult{*inner, std::nullopt};
    co_return UserResult{std::move(reply.body), std::nullopt};
  }
  AuthError error;
  error.message = "The service's user record is not an object";
  error.status = 500;
  co_return UserResult{std::nullopt, std::move(error)};
}

// Returns nullopt on success. Storage is untouched until the service has answered with a usable
// session, so a wrong password does not disturb a session already stored.
Task<std::optional<AuthError>> AuthClient::signInWithPassword(std::string email,
                                                              std::string password) {
  co_await whenInitialized();
  Json body = Json::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["gotrue_meta_security"] = Json::object();  // no captcha token
  HttpRequest request = authRequest(AuthCall::kPassword, nullptr, &body);
  const HttpResult answer = co_await http_.send(std::move(request));
  AuthReply reply = readAuthReply(answer);
  if (reply.error) co_return std::move(reply.error);
  std::optional<AuthSession> session =
      reply.body ? AuthSession::fromTokenResponse(std::move(*reply.body), loop_.now())
                 : std::nullopt;
  if (!session) co_return AuthError::invalidTokenResponse();
  // Stricter than a refresh, which still hands an unsaved session to its caller: a sign-in that
  // could not be stored is reported as failed.
  if (!co_await saveSession(session->text())) co_return AuthError::sessionNotStored();
  co_return std::nullopt;
}

Task<std::optional<AuthError>> AuthClient::signOut() {
  co_await whenInitialized();
  const SessionLock::Guard guard = co_await lock_.acquire();
  // Loading may refresh first, so the logout call goes out with a token that has not run out. A
  // failure is noted rather than returned, because the removal at the end must still be reached.
  const SessionResult current = co_await loadSession();
  std::optional<AuthError> failure;
  if (current.error && !current.error->sessionMissing()) failure = current.error;
  const std::string token = current.session ? current.session->accessToken() : std::string();
  if (!token.empty()) {
    HttpRequest request = authRequest(AuthCall::kLogout, &token, nullptr);
    const HttpResult answer = co_await http_.send(std::move(request));
    const AuthReply reply = readAuthReply(answer);
    if (reply.error) {
      const AuthError& error = *reply.error;
      // These answers mean the service has no such session to end, so the goal is met: a 404 is
      // not reported, whereas a 500 is.
      const bool tolerated = error.sessionMissing() ||
                             (error.kind == AuthError::Kind::kApi &&
                              (error.status == 401 || error.status == 403 || error.status == 404));
      if (!tolerated) failure = error;
    }
  }
  // Signing out here always ends the session here: a sign-out that did not
  // reach the service leaves only the service's copy to expire on its own.
  co_await removeSession();
  co_return failure;
}

}  // namespace tallyden
