// The gateway: one HTTP server that answers the auth interface under
// /auth/v1, the database REST interface under /rest/v1 and public storage
// under /storage/v1/object/public, in front of the PostgreSQL cluster.
//
//   Gateway gateway(config, catalog);
//   httplib::Server server;
//   gateway.install(server);
//   server.listen("127.0.0.1", config.port);
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rest.h"

namespace tallyden::localservice {

struct GatewayConfig {
  std::filesystem::path dir;  // the service folder (storage/ lives here)
  std::string issuer;         // `iss` of the access tokens
  std::string jwt_secret;
  std::string publishable_key;
  std::int64_t jwt_expiry = 3600;               // access-token lifetime in seconds
  std::map<std::string, std::string> database;  // libpq connection parameters
};

class Gateway {
 public:
  Gateway(GatewayConfig config, Catalog catalog);

  // Registers every route and the key check on `server`.
  void install(httplib::Server& server) const;

 private:
  struct Caller;

  void token(const httplib::Request& req, httplib::Response& res) const;
  void user(const httplib::Request& req, httplib::Response& res) const;
  void logout(const httplib::Request& req, httplib::Response& res) const;
  void rest(const httplib::Request& req, httplib::Response& res, RestMethod method) const;
  void storage(const httplib::Request& req, httplib::Response& res) const;

  void issue_session(const httplib::Request& req, httplib::Response& res,
                     const std::string& user_id, const std::string& session_id,
                     const std::string& refresh_token) const;
  PgOutcome run(const PgBatch& batch) const;
  // The claims of the request's verified bearer token; otherwise answers the
  // refusal on `res` and gives none.
  std::optional<nlohmann::json> signed_claims(const httplib::Request& req,
                                              httplib::Response& res) const;

  GatewayConfig config_;
  Catalog catalog_;
};

}  // namespace tallyden::localservice
