/*
 * Tracks the signed-in state by asking the client for its session, after a check at start or a
 * successful sign-in, and passes each real change to the listeners through set().
 */
#include "service/auth_store.h"

#include "runtime/log.h"
#include "service/service_client.h"

namespace tallyden {

void AuthStore::set(bool isAuthenticated, bool loading) {
  // Repeated values notify nobody. Both fields are written before notify(), so a listener never
  // sees a half-updated pair.
  if (isAuthenticated == isAuthenticated_ && loading == loading_) return;
  isAuthenticated_ = isAuthenticated;
  loading_ = loading;
  changed_.notify();
}

Task<void> AuthStore::checkSession() {
  set(isAuthenticated_, true);
  const SessionResult current = co_await client_->getSession();
  set(current.session.has_value(), false);
}

Task<std::optional<std::string>> AuthStore::signIn(std::string email, std::string password) {
  const std::optional<AuthError> failure =
      co_await client_->auth().signInWithPassword(std::move(email), std::move(password));
  if (failure) co_return failure->message;
  const SessionResult current = co_await client_->getSession();
  set(current.session.has_value(), loading_);
  co_return std::nullopt;
}

Task<void> AuthStore::signOut() {
  const std::optional<AuthError> failure = co_await client_->auth().signOut();
  if (failure) log::error("sign-out failed:", failure->message);
  set(false, loading_);
}

}  // namespace tallyden
