/*
 * Wraps the JSON of a sign-in session and checks it on the way in. Stored text needs only the
 * three members to be present, while a token answer is also checked for types and ranges and gets
 * an expires_at if it lacks a usable one. Since stored members may have the wrong type, the
 * accessors fall back to empty text or 0.
 */
#include "service/auth_session.h"

#include <cmath>

namespace tallyden {
namespace {

// Unix seconds up to the year 9999: in milliseconds still far inside int64.
constexpr std::int64_t kLatestSeconds = 253'402'300'799;
// A session lasts at most this long (ten years); longer is not a session.
constexpr std::int64_t kLongestLifetime = 315'360'000;

std::string textMember(const Json& value, const char* name) {
  const auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool present(const Json& value, const char* name) {
  const auto it = value.find(name);
  return it != value.end() && !it->is_null();
}

}  // namespace

bool AuthSession::isSession(const Json& value) {
  return value.is_object() && present(value, "access_token") && present(value, "refresh_token") &&
         present(value, "expires_at");
}

std::optional<AuthSession> AuthSession::fromStoredText(std::string_view text) {
  std::optional<Json> value = parseJson(text);
  if (!value || !isSession(*value)) return std::nullopt;
  return AuthSession(std::move(*value));
}

// Takes the body by value so that it can be completed and then moved into the session with its
// extra members intact.
std::optional<AuthSession> AuthSession::fromTokenResponse(Json body, Millis now) {
  if (!body.is_object()) return std::nullopt;
  const auto nonEmptyText = [&](const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() && !it->get<std::string>().empty();
  };
  const auto expiresInField = body.find("expires_in");
  const auto user = body.find("user");
  if (!nonEmptyText("access_token") || !nonEmptyText("refresh_token") ||
      expiresInField == body.end() || !expiresInField->is_number() || user == body.end() ||
      !user->is_object()) {
    return std::nullopt;
  }
  // Copied out as a plain number before the body is written to below, since adding a member may
  // invalidate the iterators.
  const std::optional<std::int64_t> expiresIn =
      wholeWithin(expiresInField->get<double>(), 0, kLongestLifetime);
  if (!expiresIn) return std::nullopt;
  const auto expiresAt = body.find("expires_at");
  // The lower bound is 1, so an expires_at of 0 is replaced like a missing one.
  const bool usable = expiresAt != body.end() && expiresAt->is_number() &&
                      wholeWithin(expiresAt->get<double>(), 1, kLatestSeconds).has_value();
  if (!usable) {
    // Milliseconds round to the nearest second: now = 1700000000500 gives 1700000001, and an
    // expires_in of 3600 then yields 1700003601.
    const auto nowSeconds =
        static_cast<std::int64_t>(std::llround(static_cast<double>(now) / 1000.0));
    body["expires_at"] = nowSeconds + *expiresIn;
  }
  return AuthSession(std::move(body));
}

std::string AuthSession::accessToken() const {
  return textMember(value_, "access_token");
}

std::string AuthSession::refreshToken() const {
  return textMember(value_, "refresh_token");
}

std::int64_t AuthSession::expiresAt() const {
  const auto it = value_.find("expires_at");
  if (it == value_.end() || !it->is_number()) return 0;
  // Out of range counts as expired: the session is refreshed, never trusted.
  return wholeWithin(it->get<double>(), 0, kLatestSeconds).value_or(0);
}

std::string AuthSession::userId() const {
  const auto user = value_.find("user");
  // A session is valid without a user object, because isSession doesn't ask for one.
  if (user == value_.end() || !user->is_object()) return {};
  return keyText(user->value("id", Json())).value_or("");
}

}  // namespace tallyden
