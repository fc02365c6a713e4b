/*
 * Turns the JSON text of a release manifest into a ReleaseManifest, picks the download for this
 * machine from it, and checks that a signature's trusted comment names the expected file and
 * version. Parsing validates the shared fields and keeps the whole document in `raw`, where
 * select_release_target later looks up url and signature. A broken download entry therefore shows
 * up as an empty result at selection, not as a parse error.
 */
#include "config/updater_manifest.h"

#include "runtime/iso_time.h"

namespace tallyden {
namespace {

// Being noreturn, it lets callers use a value right after the check that guards it.
[[noreturn]] void invalid() {
  throw UpdateError(std::string(kInvalidReleaseMessage));
}

// Checks the length first, so text too short for the range gives false and is never read past its
// end.
bool digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Both members must be strings, but their content is not examined here. `key` is handed through,
// and is empty for a manifest without platforms.
std::optional<ReleaseTarget> target_from(const nlohmann::json& entry, std::string key) {
  if (!entry.is_object()) return std::nullopt;
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return ReleaseTarget{std::move(key), url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

bool is_rfc3339(std::string_view text) {
  // Shape first: the shared ISO reader is more lenient than RFC 3339.
  if (!digits_at(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digits_at(text, 5, 2) ||
      text[7] != '-' || !digits_at(text, 8, 2) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits_at(text, 11, 2) ||
      text[13] != ':' || !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2)) {
    return false;
  }
  std::size_t pos = 19;
  // Builds the form given to parse_iso: "2024-05-01 10:20:30.1234567z" becomes
  // "2024-05-01T10:20:30.123456Z".
  std::string normalised(text.substr(0, 19));
  normalised[10] = 'T';
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return false;
    // The shared reader takes at most six digits; more precision changes nothing.
    normalised += "." + std::string(text.substr(start, std::min<std::size_t>(pos - start, 6)));
  }
  // The zone is all the remaining text, so trailing characters make the date invalid.
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    normalised += "Z";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) &&
             zone[3] == ':' && digits_at(zone, 4, 2)) {
    normalised += zone;
  } else {
    return false;
  }
  return parse_iso(normalised).has_value();
}

ReleaseManifest parse_release_manifest(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) invalid();
  ReleaseManifest manifest;
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string()) invalid();
  manifest.version_text = version->get<std::string>();
  const auto parsed = parse_semver(manifest.version_text);
  if (!parsed) invalid();
  manifest.version = *parsed;
  // A null counts as absent, here and for pub_date, but not for platforms.
  if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) invalid();
    manifest.notes = notes->get<std::string>();
  }
  if (const auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>())) invalid();
    manifest.pub_date = date->get<std::string>();
  }
  if (const auto platforms = json.find("platforms");
      platforms != json.end() && !platforms->is_object()) {
    invalid();
  }
  // Comes last, because the iterators above point into `json`.
  manifest.raw = std::move(json);
  return manifest;
}

std::optional<ReleaseTarget> select_release_target(const ReleaseManifest& manifest,
                                                   const std::vector<std::string>& target_keys) {
  const auto platforms = manifest.raw.find("platforms");
  if (platforms == manifest.raw.end()) return target_from(manifest.raw, "");
  // The order of the keys is the order of preference. If the first key present has a malformed
  // entry, the result is empty and later keys are not tried.
  for (const std::string& key : target_keys) {
    if (const auto entry = platforms->find(key); entry != platforms->end()) {
      return target_from(*entry, key);  // the first key present wins
    }
  }
  return std::nullopt;
}

std::string release_trusted_comment(std::string_view file_name, std::string_view version) {
  return std::string(file_name) + " " + std::string(version);
}

void check_release_comment(std::string_view trusted_comment, std::string_view file_name,
                           std::string_view version) {
  // Only an exact match is accepted; everything below just chooses the error message.
  if (trusted_comment == release_trusted_comment(file_name, version)) return;
  const std::size_t space = trusted_comment.find(' ');
  const bool two_words = space != std::string_view::npos && space > 0 &&
                         trusted_comment.find(' ', space + 1) == std::string_view::npos &&
                         space + 1 < trusted_comment.size();
  if (!two_words) {
    throw UpdateError("the signature does not name a release file and version");
  }
  const std::string_view signed_file = trusted_comment.substr(0, space);
  const std::string_view signed_version = trusted_comment.substr(space + 1);
  if (signed_file != file_name) {
    throw UpdateError("the signature was made for " + std::string(signed_file) + ", not for " +
                      std::string(file_name));
  }
  // The file names agree here, so the version must be what differs.
  throw UpdateError("the signature was made for version " + std::string(signed_version) +
                    ", not for " + std::string(version));
}

std::string url_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace tallyden
