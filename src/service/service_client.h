// The one connection to the hosted service: database REST under rest/v1 and
// the sign-in session under auth/v1. Created once by the app with the build's
// constants and its collaborators; everything runs on the loop's thread.
//
//   ServiceClient client(ServiceConfig::make(build::kServiceUrl, key), loop, http, storage,
//                        profileFolder);
//   UserResult user = co_await client.getUser();
//   RestQuery query = client.from("projects");
//   query.select("id, name").eq("status", "active");
//   RestResult rows = co_await query.send();
//
// Every REST request looks the access token up afresh (which may refresh the
// session first) and carries the publishable key as bearer when signed out.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/http.h"
#include "runtime/loop.h"
#include "runtime/task.h"
#include "service/auth_client.h"
#include "service/rest_query.h"
#include "service/service_config.h"

namespace tallyden {

class LocalStorage;

class ServiceClient {
 public:
  struct Options {
    // Whether the panel window is visible when the client is created.
    bool visible = true;
    // The desktop's keyring for the session, or null for the profile's file
    // alone (session_vault.h). Outlives the client.
    SecretStore* keyring = nullptr;
  };

  // `lockFolder`: where the session's file lock lives (the profile folder);
  // empty for an in-process lock only.
  ServiceClient(ServiceConfig config, Loop& loop, HttpTransport& http, LocalStorage& storage,
                const std::filesystem::path& lockFolder, Options options);
  ServiceClient(ServiceConfig config, Loop& loop, HttpTransport& http, LocalStorage& storage,
                const std::filesystem::path& lockFolder);
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  [[nodiscard]] const ServiceConfig& config() const { return config_; }
  [[nodiscard]] AuthClient& auth() { return auth_; }
  [[nodiscard]] HttpTransport& transport() { return http_; }
  [[nodiscard]] Loop& loop() { return loop_; }

  Task<SessionResult> getSession() { return auth_.getSession(); }
  Task<UserResult> getUser() { return auth_.getUser(); }
  RestQuery from(std::string table) { return {*this, std::move(table)}; }

  // The panel window's visibility (drives the background refresh).
  void setVisible(bool visible) { auth_.setVisible(visible); }

  // The bearer of the next REST request: the session's access token, or the
  // publishable key without a session.
  Task<std::string> restBearer();

 private:
  ServiceConfig config_;
  Loop& loop_;
  HttpTransport& http_;
  AuthClient auth_;
};

}  // namespace tallyden
