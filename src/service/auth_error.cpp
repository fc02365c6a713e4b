/*
 * Turns a failed auth request into one AuthError that callers can branch on by kind.
 * classifyAuthFailure tests in a fixed order: no answer, then gateway statuses, then an unreadable
 * body, then the error code inside the JSON. The helpers pull text out of that JSON whatever its
 * member types are.
 */
#include "service/auth_error.h"

#include <algorithm>
#include <regex>

#include "service/wire.h"

namespace tallyden {
namespace {

// The API version in an answer's header, when it is a date of 2024-01-01 or later.
bool newErrorShape(const HttpResponse& response) {
  // ISO dates have a fixed width, so once the pattern has matched, string comparison orders them
  // by time: 2023-12-31 sorts below 2024-01-01. Text such as 2024-1-1 fails the match and counts
  // as the old shape.
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  const auto version = response.header("X-Supabase-Api-Version");
  return version && std::regex_match(*version, kDate) && *version >= "2024-01-01";
}

// A missing or null member gives nothing; a number or object comes back as its JSON text.
std::optional<std::string> stringMember(const Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The first non-empty member wins, so an empty msg falls through to message. With none usable, the
// whole body serves as the message.
std::string messageOf(const Json& body) {
  for (const char* name : {"msg", "message", "error_description", "error"}) {
    if (auto text = stringMember(body, name); text && !text->empty()) return *text;
  }
  return body.dump();
}

}  // namespace

AuthError AuthError::sessionMissingError(int status) {
  AuthError error;
  error.kind = Kind::kSessionMissing;
  error.message = kSessionMissingMessage;
  error.status = status;
  return error;
}

AuthError AuthError::invalidTokenResponse() {
  AuthError error;
  error.kind = Kind::kInvalidTokenResponse;
  error.message = kSessionOrUserMissingMessage;
  error.status = 500;
  return error;
}

// kind keeps its default kApi, so retryable() is false and the code tells this case apart.
AuthError AuthError::sessionNotStored() {
  AuthError error;
  error.message = "The session could not be stored securely on this computer";
  error.code = "session_not_stored";
  return error;
}

AuthError classifyAuthFailure(const HttpResult& result) {
  AuthError error;
  const HttpResponse* response = result.response();
  if (response == nullptr) {
    error.kind = AuthError::Kind::kRetryableFetch;
    error.message = result.error()->message;
    error.status = 0;
    return error;
  }

  const std::optional<Json> body = parseJson(response->body);
  if (response->status == 502 || response->status == 503 || response->status == 504) {
    error.kind = AuthError::Kind::kRetryableFetch;
    error.status = response->status;
    if (body && body->is_object()) {
      error.message = messageOf(*body);
    } else if (!response->body.empty()) {
      error.message = response->body;
    } else {
      error.message = "The service is unavailable (HTTP " + std::to_string(response->status) + ")";
    }
    return error;
  }

  error.kind = AuthError::Kind::kApi;
  // Status 0 is reserved for no answer, so an answer carrying 0 is reported as 500.
  error.status = response->status != 0 ? response->status : 500;
  if (!body) {
    error.message = response->body.empty() ? "Unexpected answer from the service (HTTP " +
                                                 std::to_string(response->status) + ")"
                                           : response->body;
    return error;
  }
  error.code = stringMember(*body, newErrorShape(*response) ? "code" : "error_code").value_or("");
  error.message = messageOf(*body);

  // Only the status survives here; the service's text gives way to the fixed message.
  if (error.code == "session_not_found") {
    return AuthError::sessionMissingError(error.status);
  }
  // Each test guards the next, and reasons count only as a non-empty array of strings, which the
  // get below relies on.
  const auto weak = body->is_object() ? body->find("weak_password") : body->end();
  const bool weakReasons = body->is_object() && weak != body->end() && weak->is_object() &&
                           weak->contains("reasons") && (*weak)["reasons"].is_array() &&
                           !(*weak)["reasons"].empty() &&
                           std::all_of((*weak)["reasons"].begin(), (*weak)["reasons"].end(),
                                       [](const Json& r) { return r.is_string(); });
  // Either sign is enough; with the code alone, reasons stays empty.
  if (error.code == "weak_password" || weakReasons) {
    error.kind = AuthError::Kind::kWeakPassword;
    if (weakReasons) {
      for (const auto& reason : (*weak)["reasons"])
        error.reasons.push_back(reason.get<std::string>());
    }
  }
  return error;
}

}  // namespace tallyden
