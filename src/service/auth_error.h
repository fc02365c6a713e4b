// Errors of the sign-in service and how an answer is classified into one.
//
//   AuthError e = classifyAuthFailure(result);   // result: a non-2xx answer or no answer
//   if (e.retryable()) ...                       // network failure, 502, 503, 504
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/http.h"

namespace tallyden {

struct AuthError {
  enum class Kind {
    kRetryableFetch,        // no answer, or 502/503/504: worth another try
    kSessionMissing,        // "Auth session missing!"
    kWeakPassword,          // the service refused the password's strength
    kApi,                   // any other refusal of the service
    kInvalidTokenResponse,  // a token answer without session or user
  };

  Kind kind = Kind::kApi;
  std::string message;
  int status = 0;
  std::string code;
  std::vector<std::string> reasons;  // weak password only

  [[nodiscard]] bool retryable() const { return kind == Kind::kRetryableFetch; }
  [[nodiscard]] bool sessionMissing() const { return kind == Kind::kSessionMissing; }

  static AuthError sessionMissingError(int status = 400);
  static AuthError invalidTokenResponse();
  // Signed in, but the session could not be protected for storage here.
  static AuthError sessionNotStored();
};

inline constexpr const char* kSessionMissingMessage = "Auth session missing!";
inline constexpr const char* kSessionOrUserMissingMessage = "Auth session or user missing";

// The error for an auth request that got no 2xx answer.
AuthError classifyAuthFailure(const HttpResult& result);

}  // namespace tallyden
