// The release manifest the updater downloads: any body is a usable manifest or
// the one "invalid release" error, never a crash or another exception. What is
// accepted holds a semantic version that prints and reads back the same, and a
// publication date that is RFC 3339.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"
#include "config/updater_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyden;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)is_rfc3339(body);
  if (const auto version = parse_semver(body)) {
    const auto again = parse_semver(to_string(*version));
    if (!again || *again != *version) __builtin_trap();
  }
  try {
    const ReleaseManifest manifest = parse_release_manifest(body);
    if (to_string(manifest.version).empty()) __builtin_trap();
    if (manifest.pub_date && !is_rfc3339(*manifest.pub_date)) __builtin_trap();
    const std::vector<std::string> keys = {"linux-x86_64-tarball", "linux-x86_64",
                                           "windows-x86_64-setup", "windows-x86_64"};
    if (const auto target = select_release_target(manifest, keys)) {
      if (target->url.empty() && target->signature.empty()) (void)target->key.size();
    }
  } catch (const UpdateError& e) {
    if (std::string_view(e.what()) != kInvalidReleaseMessage) __builtin_trap();
  }
  return 0;
}
