#include "service_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace tallyden::localservice::testing {
namespace {

Service g_service;

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new LocalServiceEnvironment(g_service, {.https = true, .required = true}));

}  // namespace

const Service& service() {
  if (!g_service.failure.empty() || g_service.port == 0) {
    throw std::runtime_error("the local service did not start");
  }
  return g_service;
}

httplib::Client Service::client() const {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return client;
}

Session Service::sign_in(const Account& account) const {
  auto http = client();
  const nlohmann::json body = {{"email", account.email},
                               {"password", account.password},
                               {"gotrue_meta_security", nlohmann::json::object()}};
  auto res = http.Post("/auth/v1/token?grant_type=password",
                       {{"apikey", key}, {"X-Supabase-Api-Version", "2024-01-01"}}, body.dump(),
                       "application/json;charset=UTF-8");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "sign-in failed: " << (res ? res->body : "no response");
    return {};
  }
  const auto json = nlohmann::json::parse(res->body);
  return {json["access_token"], json["refresh_token"], json["user"]["id"]};
}

std::string Service::jwt_secret() const {
  return read_text(dir + "/jwt-secret");
}

std::string encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4U];
      out += kHex[u & 15U];
    }
  }
  return out;
}

std::string with_query(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = path;
  char separator = '?';
  for (const auto& [k, v] : params) {
    out += separator + encode(k) + "=" + encode(v);
    separator = '&';
  }
  return out;
}

httplib::Headers rest_headers(const std::string& token) {
  const auto& s = service();
  return {{"apikey", s.key}, {"Authorization", "Bearer " + (token.empty() ? s.key : token)}};
}

}  // namespace tallyden::localservice::testing
