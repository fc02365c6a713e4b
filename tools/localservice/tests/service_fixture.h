// Test fixture of the local service: one real service (PostgreSQL cluster
// and gateway, started with the `start` script) per test binary, in a fresh
// temporary folder on free ports, stopped at the end.
//
//   auto client = service().client();
//   auto session = service().sign_in(service().demo);
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "local_service_fixture.h"

namespace tallyden::localservice::testing {

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
};

// The service with HTTPS beside HTTP, and the calls these tests make often.
class Service : public LocalService {
 public:
  [[nodiscard]] httplib::Client client() const;
  // Password sign-in; fails the test when it does not succeed.
  [[nodiscard]] Session sign_in(const Account& account) const;
  [[nodiscard]] std::string jwt_secret() const;
};

// Tokens signed with the service's secret whose
// header or claims the gateway must refuse, each with what is wrong; built
// from the `claims` of a valid token.
std::vector<std::pair<std::string, std::string>> refused_tokens(const nlohmann::json& claims);

// The service of this test binary (started before the first test).
const Service& service();

// Percent-encodes one query value (form-URL style, as the client sends it).
std::string encode(const std::string& value);

// `path?k1=v1&k2=v2` with every value encoded; keys may repeat.
std::string with_query(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params);

// Headers of an authorised REST call with `token` (the publishable key when empty).
httplib::Headers rest_headers(const std::string& token);

}  // namespace tallyden::localservice::testing
