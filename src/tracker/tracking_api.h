// What the tracker controller needs from the service client. The tracking
// records and operations are the service's own (TrackingApi in
// service/tracking.h); the sign-in state is reached through SignInState, which
// ServiceSignIn implements over the service's AuthStore, so the controller's
// tests can script it.
//
//   AuthStore auth(client);
//   ServiceSignIn signIn(auth);
//   TrackerController controller({.auth = signIn, ...});
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/change_signal.h"
#include "runtime/task.h"
#include "service/auth_store.h"
#include "service/tracking.h"

namespace tallyden {

// The sign-in state the views follow.
class SignInState {
 public:
  virtual ~SignInState() = default;

  [[nodiscard]] virtual bool isAuthenticated() const = 0;
  // True until the first session check has finished.
  [[nodiscard]] virtual bool loading() const = 0;

  virtual Task<void> checkSession() = 0;
  // Nothing on success, else the message to show in the sign-in view.
  virtual Task<std::optional<std::string>> signIn(std::string email, std::string password) = 0;
  virtual Task<void> signOut() = 0;

  // Called after isAuthenticated or loading changed.
  virtual Subscription subscribe(std::function<void()> listener) const = 0;
};

// SignInState over the service's AuthStore.
class ServiceSignIn final : public SignInState {
 public:
  explicit ServiceSignIn(AuthStore& store) : store_(&store) {}

  [[nodiscard]] bool isAuthenticated() const override { return store_->isAuthenticated(); }
  [[nodiscard]] bool loading() const override { return store_->loading(); }
  Task<void> checkSession() override { return store_->checkSession(); }
  Task<std::optional<std::string>> signIn(std::string email, std::string password) override {
    return store_->signIn(std::move(email), std::move(password));
  }
  Task<void> signOut() override { return store_->signOut(); }
  Subscription subscribe(std::function<void()> listener) const override {
    return store_->subscribe(std::move(listener));
  }

 private:
  AuthStore* store_;
};

}  // namespace tallyden
