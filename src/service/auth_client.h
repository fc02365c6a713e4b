// The sign-in session: password sign-in, where the session is stored, when its
// access token is refreshed, and sign-out.
//
// The session lives in the desktop's keyring where one answers, else in
// LocalStorage under `sb-<ref>-auth-token` (an owner-only file), protected at
// rest where the platform can (DPAPI on Windows); see session_vault.h. Every operation runs under
// the SessionLock and re-reads the stored value, so two running copies of the program share one
// session safely.
//
// Created once; start-up recovery runs at once (operations wait for it). While
// the panel is visible a tick runs at once and then every 30 s and refreshes
// the access token when it has three ticks (90 s) or fewer left; REST requests
// refresh on demand within the same 90 s margin. Only one refresh runs at a
// time; retryable failures (no answer, 502/503/504) are retried with back-off
// 200 ms x 2^(n-1) for at most 30 s; a non-retryable failure deletes the session.
//
// Lifetime: destroy only when no operation is in flight (at shutdown).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/http.h"
#include "runtime/loop.h"
#include "runtime/task.h"
#include "service/async_event.h"
#include "service/auth_error.h"
#include "service/auth_session.h"
#include "service/service_config.h"
#include "service/session_lock.h"
#include "service/session_vault.h"
#include "service/wire.h"

namespace tallyden {

class LocalStorage;

struct SessionResult {
  std::optional<AuthSession> session;
  std::optional<AuthError> error;
};

struct UserResult {
  std::optional<Json> user;  // the service's user record
  std::optional<AuthError> error;

  // The user's id; empty without a user (or when the record has none).
  [[nodiscard]] std::string id() const;
};

class AuthClient {
 public:
  static constexpr Millis kExpiryMargin = 90'000;
  static constexpr Millis kTickInterval = 30'000;
  static constexpr int kTickThreshold = 3;
  static constexpr Millis kRetryBudget = 30'000;
  static constexpr Millis kFirstRetryDelay = 200;

  AuthClient(const ServiceConfig& config, Loop& loop, HttpTransport& http, LocalStorage& storage,
             const std::filesystem::path& lockFolder, bool visible, SecretStore* keyring = nullptr);
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // The stored session, refreshed first when it expires within 90 s.
  Task<SessionResult> getSession();
  // The signed-in user, always asked of the service. No session: none with
  // "Auth session missing!" and no request.
  Task<UserResult> getUser();
  // Nothing on success (the session is stored), else the error.
  Task<std::optional<AuthError>> signInWithPassword(std::string email, std::string password);
  // Ends the session on the service and deletes it here. The stored session
  // goes whatever the service answers; an error other than 401/403/404 or a
  // missing session is returned (the service's copy then expires by itself).
  Task<std::optional<AuthError>> signOut();

  // The panel window's visibility: background ticks run only while visible,
  // and becoming visible again re-runs the start-up recovery.
  void setVisible(bool visible);
  [[nodiscard]] bool visible() const { return visible_; }
  // Resumes once start-up recovery has finished.
  Task<void> whenInitialized();
  [[nodiscard]] bool initialized() const { return initialized_.isSet(); }

  [[nodiscard]] SessionLock& lock() { return lock_; }

 private:
  struct RefreshState;
  enum class AuthCall { kPassword, kRefresh, kUser, kLogout };
  struct AuthReply {
    std::optional<Json> body;
    std::optional<AuthError> error;
  };

  Task<void> initialize();
  Task<void> recoverAndRefresh();
  Task<void> recoverOnVisible();
  Task<void> autoRefreshTick();
  void startAutoRefresh();
  void stopAutoRefresh();

  // Callers hold the lock.
  Task<SessionResult> loadSession();
  Task<SessionResult> callRefreshToken(std::string refreshToken);
  Task<SessionResult> refreshWithRetries(std::string refreshToken);
  // `accessToken` and `body` may be null.
  [[nodiscard]] HttpRequest authRequest(AuthCall call, const std::string* accessToken,
                                        const Json* body) const;
  [[nodiscard]] static AuthReply readAuthReply(const HttpResult& result);
  // The stored record (session_vault.h); nothing when there is none or it
  // cannot be read here.
  [[nodiscard]] Task<std::optional<std::string>> readStored();
  // False when the session could not be stored safely (then nothing is
  // stored, with a warning).
  [[nodiscard]] Task<bool> saveSession(std::string record);
  Task<void> removeSession();
  // The stored session when another holder (another copy of the program,
  // after the lock's take-over) has replaced the one whose refresh token was
  // `used`: it is adopted, never deleted.
  [[nodiscard]] Task<std::optional<AuthSession>> replacedSession(std::string used);

  const ServiceConfig& config_;
  Loop& loop_;
  HttpTransport& http_;
  LocalStorage& storage_;
  SessionVault vault_;
  SessionLock lock_;
  AsyncEvent initialized_;
  bool visible_;
  Timer firstTick_;
  Timer ticks_;
  std::shared_ptr<RefreshState> refreshing_;
};

}  // namespace tallyden
