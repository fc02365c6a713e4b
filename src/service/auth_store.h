// Whether a user is signed in, for the controller and the sign-in view. Not
// persisted: checkSession() reads the stored session once at start.
//
//   AuthStore auth(client);
//   Subscription sub = auth.subscribe([&] { pushViewState(); });
//   co_await auth.checkSession();
//   std::optional<std::string> message = co_await auth.signIn(email, password);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/change_signal.h"
#include "runtime/task.h"

namespace tallyden {

class ServiceClient;

class AuthStore {
 public:
  explicit AuthStore(ServiceClient& client) : client_(&client) {}

  [[nodiscard]] bool isAuthenticated() const { return isAuthenticated_; }
  [[nodiscard]] bool loading() const { return loading_; }
  // Called after every change of either field.
  Subscription subscribe(std::function<void()> listener) const {
    return changed_.subscribe(std::move(listener));
  }

  // loading = true; reads the session; isAuthenticated = a session exists;
  // loading = false.
  Task<void> checkSession();
  // Nothing on success; else the error's message, and nothing changes.
  Task<std::optional<std::string>> signIn(std::string email, std::string password);
  // Signs out on the service; isAuthenticated = false whatever the outcome.
  Task<void> signOut();

 private:
  void set(bool isAuthenticated, bool loading);

  ServiceClient* client_;
  bool isAuthenticated_ = false;
  bool loading_ = true;
  ChangeSignal changed_;
};

}  // namespace tallyden
