// The release manifest the updater reads: a JSON object with `version`,
// optional `notes` and `pub_date`, and either `platforms` (one entry per target
// key, each with `url` and `signature`) or a top-level `url` and `signature`
// that serve every target.
//
//   ReleaseManifest m = parse_release_manifest(body);          // throws UpdateError
//   if (m.version > current) {
//     auto target = select_release_target(m, {"linux-x86_64-tarball", "linux-x86_64"});
//   }
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"

namespace tallyden {

// Why a check or an update failed; what() is the text that is logged.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure for every manifest the updater cannot use.
inline constexpr std::string_view kInvalidReleaseMessage =
    "Could not fetch a valid release JSON from the remote";

struct ReleaseTarget {
  std::string key;  // empty for the top-level form
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::string version_text;             // as published
  std::optional<std::string> notes;     // passed on as `body`
  std::optional<std::string> pub_date;  // RFC 3339, as published
  nlohmann::json raw;                   // the whole manifest
};

// Throws UpdateError(kInvalidReleaseMessage) for anything that is not a JSON
// object with a semantic `version`, a string (or absent) `notes` and an RFC 3339
// (or absent) `pub_date`.
[[nodiscard]] ReleaseManifest parse_release_manifest(std::string_view body);

// The entry of the first of `target_keys` present in `platforms`, or the
// top-level form when there is no `platforms`. nullopt when there is no entry,
// or the entry that wins lacks a text `url` or `signature`.
[[nodiscard]] std::optional<ReleaseTarget> select_release_target(
    const ReleaseManifest& manifest, const std::vector<std::string>& target_keys);

// The trusted comment the release tooling signs into every signature it
// makes: the signed file's name and the release's version, "<file> <version>".
// It binds a signature to one file of one release, so that a signature made
// with the right key for another file (an older release, the other platform's
// manifest) is not taken for this one.
[[nodiscard]] std::string release_trusted_comment(std::string_view file_name,
                                                  std::string_view version);

// Throws UpdateError, saying what differs, unless `trusted_comment` is
// release_trusted_comment(file_name, version).
void check_release_comment(std::string_view trusted_comment, std::string_view file_name,
                           std::string_view version);

// The last segment of `url`'s path (before any query or fragment), as
// published: the name that a release file's signature names.
[[nodiscard]] std::string url_file_name(std::string_view url);

// YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH:MM), with real dates and times.
[[nodiscard]] bool is_rfc3339(std::string_view text);

}  // namespace tallyden
