/*
 * Converts bytes to unpadded URL-safe Base64 and back, hashes and draws random bytes through
 * OpenSSL, and builds HS256 tokens from these pieces. Signing encodes header and claims and
 * appends the HMAC of that exact text; checking splits a token at its dots, decodes the parts,
 * then tests header, signature, claim types and expiry in that order. No function keeps state that
 * changes between calls. A failing OpenSSL call throws std::runtime_error, while text that does
 * not decode or verify is reported through the return value.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace tallyden::localservice {
namespace {

// A character's position is its 6-bit value, so decode_char() must mirror this order: 'a' stands
// at 26, '0' at 52, '-' at 62.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for anything outside the alphabet, '=', '+' and '/' included, so padded or standard
// Base64 is refused.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Returns the raw 32 digest bytes, not hex. They may contain NULs, hence the string built from
// pointer and length.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return {reinterpret_cast<const char*>(out.data()), length};
}

// Why the claims cannot be trusted as the gateway reads them, if they cannot:
// `exp` is required, and the claims it reads must have their types.
std::optional<std::string> claims_problem(const nlohmann::json& claims, std::int64_t now) {
  const auto exp = claims.find("exp");
  if (exp == claims.end()) return "exp claim is required";
  for (const char* name : {"exp", "iat", "nbf"}) {
    const auto it = claims.find(name);
    // An absent `iat` or `nbf` passes; `exp` was found above, so here just its type is tested.
    if (it != claims.end() && (!it->is_number() || !std::isfinite(it->get<double>()))) {
      return std::string(name) + " claim is not a number";
    }
  }
  for (const char* name : {"sub", "role", "session_id", "email", "iss"}) {
    const auto it = claims.find(name);
    if (it != claims.end() && !it->is_string()) return std::string(name) + " claim is not a string";
  }
  if (const auto aud = claims.find("aud"); aud != claims.end()) {
    // An array must hold strings throughout; an empty one passes, since all_of is true on an empty
    // range.
    const bool texts = aud->is_array() && std::all_of(aud->begin(), aud->end(),
                                                      [](const auto& a) { return a.is_string(); });
    if (!aud->is_string() && !texts) return "aud claim is not a string";
  }
  // The loop above made sure that `nbf` is a number. A token whose `nbf` equals `now` is already
  // valid.
  if (const auto nbf = claims.find("nbf");
      nbf != claims.end() && nbf->get<double>() > static_cast<double>(now)) {
    return "token is not valid yet";
  }
  return std::nullopt;
}

}  // namespace

std::string base64url_encode(std::string_view data) {
  std::string out;
  // Rounds 4n/3 up, the exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // char may be signed; without the cast a byte such as 0xFF would sign-extend and spill ones over
  // its neighbours' bits.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes become one 24-bit number, cut into four 6-bit indexes: "Man" gives 19, 22, 5,
    // 46, which is "TWFu".
    const unsigned v = (byte(i) << 16U) | (byte(i + 1) << 8U) | byte(i + 2);
    out += kAlphabet[(v >> 18U) & 63U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += kAlphabet[(v >> 6U) & 63U];
    out += kAlphabet[v & 63U];
  }
  // A rest of one byte gives two characters ("M" becomes "TQ"), a rest of two gives three ("Ma"
  // becomes "TWE"); the low bits are zero.
  if (i + 1 == data.size()) {
    const unsigned v = byte(i) << 16U;
    out += kAlphabet[(v >> 18U) & 63U];
    out += kAlphabet[(v >> 12U) & 63U];
  } else if (i + 2 == data.size()) {
    const unsigned v = (byte(i) << 16U) | (byte(i + 1) << 8U);
    out += kAlphabet[(v >> 18U) & 63U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += kAlphabet[(v >> 6U) & 63U];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A last group of one character holds 6 bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = decode_char(c);
    if (v < 0) return std::nullopt;
    // Bits already written out drift off the top of the unsigned value, which is well defined;
    // `bits` counts those still waiting.
    buffer = (buffer << 6U) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> static_cast<unsigned>(bits)) & 0xFFU);
    }
  }
  return out;
}

// Gives 64 lowercase digits. The gateway stores and looks up refresh tokens by this text, so
// another format would no longer match stored rows.
std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4U];
    out += kHex[digest[i] & 15U];
  }
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return base64url_encode(raw);
}

// Different lengths return at once; for equal lengths the time does not depend on where the first
// difference lies.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string input = header + "." + base64url_encode(claims.dump());
  return input + "." + base64url_encode(hmac_sha256(secret, input));
}

JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now) {
  JwtCheck check;
  const auto first = token.find('.');
  // With no first dot this is npos as well, so the next test covers both zero dots and one dot.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    check.reason = "token is malformed: token contains an invalid number of segments";
    return check;
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !payload_text || !signature) {
    check.reason = "token is malformed: could not base64 decode";
    return check;
  }
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // fails the test below.
  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  auto payload = nlohmann::json::parse(*payload_text, nullptr, false);
  if (!header.is_object() || !payload.is_object()) {
    check.reason = "token is malformed: could not JSON decode";
    return check;
  }
  // Only HS256, stated as a string; a critical extension is one we do not know.
  const auto alg = header.find("alg");
  const auto typ = header.find("typ");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256" ||
      (typ != header.end() && !typ->is_string()) || header.contains("crit")) {
    check.status = JwtStatus::kBadSignature;
    check.reason = "token is unverifiable: signing method is not HS256";
    return check;
  }
  // The HMAC covers the received text up to the second dot, not re-encoded JSON, so the sender's
  // key order and spacing do not matter.
  const std::string expected = hmac_sha256(secret, token.substr(0, second));
  if (!constant_time_equal(expected, *signature)) {
    check.status = JwtStatus::kBadSignature;
    check.reason = "token signature is invalid: signature is invalid";
    return check;
  }
  if (auto problem = claims_problem(payload, now)) {
    check.status = JwtStatus::kBadClaims;
    check.reason = "token has invalid claims: " + *problem;
    return check;
  }
  // Claims are handed over before the expiry test, so an expired token still carries them; after
  // kBadClaims they stay null.
  check.claims = std::move(payload);
  // `exp` equal to `now` counts as expired: with `now` at 1000, 1000 is refused and 1001 passes.
  if (check.claims["exp"].get<double>() <= static_cast<double>(now)) {
    check.status = JwtStatus::kExpired;
    check.reason = "token has invalid claims: token is expired";
    return check;
  }
  check.status = JwtStatus::kOk;
  return check;
}

}  // namespace tallyden::localservice
