// The constants that name one hosted service: its base URL, the project
// reference taken from the URL's host, and the publishable key sent on every
// request. Built once from the build's constants; a malformed value is a
// construction error, so a bad build fails at start instead of on the first
// request.
//
//   ServiceConfig config = ServiceConfig::make("https://abcd.example.co", key);
//   config.restUrl();     // "https://abcd.example.co/rest/v1"
//   config.storageKey();  // "sb-abcd-auth-token"
#pragma once

#include <string>
#include <string_view>

namespace tallyden {

struct ServiceConfig {
  std::string baseUrl;  // always ends with '/'
  std::string projectRef;
  std::string publishableKey;

  // Throws std::invalid_argument with a message saying what is wrong.
  static ServiceConfig make(std::string_view baseUrl, std::string_view publishableKey);

  [[nodiscard]] std::string restUrl() const { return baseUrl + "rest/v1"; }
  [[nodiscard]] std::string authUrl() const { return baseUrl + "auth/v1"; }
  // Local storage key of the session, and the two keys removed beside it.
  [[nodiscard]] std::string storageKey() const { return "sb-" + projectRef + "-auth-token"; }
  [[nodiscard]] std::string codeVerifierKey() const { return storageKey() + "-code-verifier"; }
  [[nodiscard]] std::string userKey() const { return storageKey() + "-user"; }
  // Name of the session lock (also the base of its file in the profile folder).
  [[nodiscard]] std::string lockName() const { return "lock:" + storageKey(); }
};

// Fixed prefix of every publishable key and the key's whole length.
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";
inline constexpr std::size_t kPublishableKeyLength = 46;

// The value of the X-Client-Info header.
std::string clientInfo();

}  // namespace tallyden
