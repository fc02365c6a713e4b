// The sign-in session as the service returns it and as it is stored: one JSON
// object with access_token, token_type, expires_in, expires_at (Unix seconds),
// refresh_token and user, plus whatever else the token answer carried, kept in
// the order received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/loop.h"
#include "service/wire.h"

namespace tallyden {

class AuthSession {
 public:
  // A stored or received value counts as a session only when it is an object
  // with access_token, refresh_token and expires_at.
  static bool isSession(const Json& value);
  // The stored text as a session; nothing when it fails the test (unparsable
  // text is taken as a plain string, which fails it).
  static std::optional<AuthSession> fromStoredText(std::string_view text);
  // A token answer as a session: it must have access_token, refresh_token,
  // expires_in and a user object. expires_at is filled in from `now` when
  // missing.
  static std::optional<AuthSession> fromTokenResponse(Json body, Millis now);

  [[nodiscard]] std::string accessToken() const;
  [[nodiscard]] std::string refreshToken() const;
  // Unix seconds; 0 when the member is not a number.
  [[nodiscard]] std::int64_t expiresAt() const;
  // The user's id; empty when the stored user lacks one.
  [[nodiscard]] std::string userId() const;
  [[nodiscard]] const Json& json() const { return value_; }
  [[nodiscard]] std::string text() const { return value_.dump(); }

 private:
  explicit AuthSession(Json value) : value_(std::move(value)) {}
  Json value_;
};

}  // namespace tallyden
