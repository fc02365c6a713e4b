/*
 * Starts one shared local service for the test binary and gives tests the calls they need against
 * it. The environment registered at static initialisation fills a single global service, and tests
 * reach it through an accessor that throws if the start failed. Sign-in goes through a fresh HTTP
 * client and yields the tokens that the REST headers carry. The refused tokens are signed with the
 * secret read from the service's folder, so the signature is not what makes them bad.
 */
#include "service_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "crypto.h"

namespace tallyden::localservice::testing {
namespace {

Service g_service;

// Must stay below g_service, which it refers to: within one file, globals are constructed in order
// of definition. GoogleTest takes ownership of the environment and deletes it.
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
    // ADD_FAILURE is non-fatal, so the test runs on with an empty Session. A missing response is
    // tested first because res can't be dereferenced then.
    ADD_FAILURE() << "sign-in failed: " << (res ? res->body : "no response");
    return {};
  }
  const auto json = nlohmann::json::parse(res->body);
  return {json["access_token"], json["refresh_token"], json["user"]["id"]};
}

std::string Service::jwt_secret() const {
  return read_text(dir + "/jwt-secret");
}

std::vector<std::pair<std::string, std::string>> refused_tokens(const nlohmann::json& claims) {
  using nlohmann::json;
  const std::string secret = service().jwt_secret();
  // A token with any header, signed properly: only the header is wrong.
  auto with_header = [&](const json& header) {
    const std::string input =
        base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    // The buffer fits the largest digest, but SHA-256 fills 32 bytes, so only the first `length`
    // bytes are encoded.
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &length);
    return input + "." +
           base64url_encode({reinterpret_cast<const char*>(mac.data()), std::size_t{length}});
  };
  // Works on a copy, so each case differs from the valid claims in one claim only. A discarded
  // value means "remove the claim", which keeps "no exp" distinct from "exp as null".
  auto changed = [&](const char* name, const json& value) {
    json c = claims;
    if (value.is_discarded()) {
      c.erase(name);
    } else {
      c[name] = value;
    }
    return sign_jwt(c, secret);
  };
  // Seconds since the epoch, the unit of exp and nbf. Adding 3600 puts the textual exp an hour
  // ahead, leaving its type as the fault rather than its time.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const json gone = json(json::value_t::discarded);
  return {
      {"no exp", changed("exp", gone)},
      {"exp as text", changed("exp", std::to_string(now + 3600))},
      {"exp as true", changed("exp", true)},
      {"exp as null", changed("exp", nullptr)},
      {"role as number", changed("role", 5)},
      {"role as object", changed("role", json{{"name", "authenticated"}})},
      {"sub as number", changed("sub", 12)},
      {"session_id as array", changed("session_id", json::array({"x"}))},
      {"nbf ahead", changed("nbf", now + 3600)},
      {"alg as number", with_header({{"alg", 1}, {"typ", "JWT"}})},
      {"alg as array", with_header({{"alg", {"HS256"}}, {"typ", "JWT"}})},
      {"alg null", with_header({{"alg", nullptr}})},
      {"alg none", with_header({{"alg", "none"}})},
      {"no alg", with_header({{"typ", "JWT"}})},
      {"typ as number", with_header({{"alg", "HS256"}, {"typ", 1}})},
      {"critical extension", with_header({{"alg", "HS256"}, {"crit", {"b64"}}, {"b64", false}})},
      {"header as array", with_header(json::array({"HS256"}))},
  };
}

std::string encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Plain char may be signed: byte 0xC3 would be negative, which isalnum doesn't accept and
    // which would index outside kHex. As unsigned it splits into 12 and 3, giving "%C3".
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
  // Becomes '&' after the first pair, so `path` must not already hold a query. With no pairs the
  // path comes back unchanged.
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
