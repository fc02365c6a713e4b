/*
 * Turns the build's base URL and publishable key into a ServiceConfig, throwing
 * std::invalid_argument at the first rule a value breaks. make() cuts the URL into views of the
 * caller's text, from scheme to authority to host and port, checking as it goes. Only then does it
 * put the URL back together, with scheme and host in lower case, and check the key, so a caller
 * never gets a half-filled config.
 */
#include "service/service_config.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "build_config.h"

namespace tallyden {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

[[noreturn]] void fail(std::string_view what, std::string_view value) {
  throw std::invalid_argument("service base URL " + std::string(what) + ": \"" +
                              std::string(value) + "\"");
}

bool hostCharacter(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

ServiceConfig ServiceConfig::make(std::string_view baseUrl, std::string_view publishableKey) {
  ServiceConfig config;

  const auto schemeEnd = baseUrl.find("://");
  if (schemeEnd == std::string_view::npos) fail("is not a URL", baseUrl);
  const std::string scheme = lower(baseUrl.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") fail("must use http or https", baseUrl);

  std::string_view rest = baseUrl.substr(schemeEnd + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    fail("must not carry a query or fragment", baseUrl);
  }
  const auto pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  const std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  // rfind() splits at the last '@', so an earlier one stays in the user info.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host such as [::1]:8080 has colons of its own, so the port is whatever follows the
  // bracket; the host keeps both brackets.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) fail("has a malformed host", baseUrl);
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty()) fail("has no host", baseUrl);
  if (host.front() != '[' && !std::all_of(host.begin(), host.end(), [](char c) {
        return hostCharacter(static_cast<unsigned char>(c));
      })) {
    fail("has a malformed host", baseUrl);
  }
  if (!port.empty()) {
    // port still holds its colon, so 6 characters mean at most five digits; a lone ':' passes.
    if (port.front() != ':' ||
        !std::all_of(port.begin() + 1, port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
        port.size() > 6) {
      fail("has a malformed port", baseUrl);
    }
  }

  // Scheme and host are not case-sensitive: keep them in lower case, as a URL
  // parser would, so the project reference does not depend on how it was typed.
  const std::string lowerHost = lower(host);
  // The original user info and port, the lower-cased host, the path as given.
  {
    const std::string authorityText(rest.substr(0, rest.size() - path.size()));
    const auto hostAt = authorityText.size() - (host.size() + port.size());
    config.baseUrl = scheme + "://" + authorityText.substr(0, hostAt) + lowerHost +
                     std::string(port) + std::string(path);
  }
  if (config.baseUrl.back() != '/') config.baseUrl += '/';
  config.projectRef = lowerHost.substr(0, lowerHost.find('.'));

  // The length is tested first, so begin() plus the prefix size cannot pass the end. The message
  // gives only the count, not the key.
  if (publishableKey.size() != kPublishableKeyLength ||
      !publishableKey.starts_with(kPublishableKeyPrefix) ||
      !std::all_of(
          publishableKey.begin() + static_cast<std::ptrdiff_t>(kPublishableKeyPrefix.size()),
          publishableKey.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return std::isalnum(u) != 0 || c == '_' || c == '-';
          })) {
    throw std::invalid_argument(
        "publishable key must be \"sb_publishable_\" followed by 31 letters, digits, '_' or '-' (" +
        std::to_string(publishableKey.size()) + " characters given)");
  }
  config.publishableKey = std::string(publishableKey);
  return config;
}

std::string clientInfo() {
  return std::string("tallyden-desktop/") + build::kVersion;
}

}  // namespace tallyden
