#include "service/auth_session.h"

#include <cmath>

namespace tallyden {
namespace {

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

std::optional<AuthSession> AuthSession::fromTokenResponse(Json body, Millis now) {
  if (!body.is_object()) return std::nullopt;
  const auto nonEmptyText = [&](const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() && !it->get<std::string>().empty();
  };
  const auto expiresIn = body.find("expires_in");
  const auto user = body.find("user");
  if (!nonEmptyText("access_token") || !nonEmptyText("refresh_token") || expiresIn == body.end() ||
      !expiresIn->is_number() || user == body.end() || !user->is_object()) {
    return std::nullopt;
  }
  const auto expiresAt = body.find("expires_at");
  if (expiresAt == body.end() || !expiresAt->is_number() || expiresAt->get<double>() == 0) {
    const auto nowSeconds =
        static_cast<std::int64_t>(std::llround(static_cast<double>(now) / 1000.0));
    body["expires_at"] = nowSeconds + static_cast<std::int64_t>(expiresIn->get<double>());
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
  const double seconds = it->get<double>();
  return std::isfinite(seconds) ? static_cast<std::int64_t>(seconds) : 0;
}

std::string AuthSession::userId() const {
  const auto user = value_.find("user");
  if (user == value_.end() || !user->is_object()) return {};
  return keyText(user->value("id", Json())).value_or("");
}

}  // namespace tallyden
