// Small cryptographic helpers of the gateway: HS256 JSON web tokens, SHA-256,
// random tokens and constant-time comparison, all on OpenSSL.
//
//   std::string token = sign_jwt({{"sub", id}, {"exp", now + 3600}}, secret);
//   JwtCheck check = verify_jwt(token, secret, now);
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tallyden::localservice {

std::string base64url_encode(std::string_view data);
std::optional<std::string> base64url_decode(std::string_view text);
std::string sha256_hex(std::string_view data);
// `bytes` random bytes as URL-safe Base64 text without padding.
std::string random_token(std::size_t bytes);
bool constant_time_equal(std::string_view a, std::string_view b);

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtStatus { kOk, kMalformed, kBadSignature, kBadClaims, kExpired };

struct JwtCheck {
  JwtStatus status = JwtStatus::kMalformed;
  nlohmann::json claims;  // set when the signature holds
  std::string reason;     // why the token was refused
};

// Checks form, header (HS256 only), signature, claims (`exp` required; `exp`,
// `iat`, `nbf` numbers; `sub`, `role`, `session_id`, `email`, `iss` strings;
// `nbf` reached) and `exp` against `now` (Unix seconds).
JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now);

}  // namespace tallyden::localservice
