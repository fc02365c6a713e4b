// Which module commands (`plugin:<module>|<command>`) the page may call.
//
// Membership, the calling window's label and the kind of the page's origin
// decide; there are no denials, everything not granted is refused.
//
//   if (config::is_granted("plugin:window|set_size", "panel", Origin::kLocal)) ...
#pragma once

#include <span>
#include <string_view>

namespace tallyden::config {

enum class Origin { kLocal, kRemote };

// The granted command names, sorted.
std::span<const std::string_view> granted_commands();

// True when `command` is granted to window `window_label` showing a page of
// origin kind `origin`.
bool is_granted(std::string_view command, std::string_view window_label, Origin origin);

}  // namespace tallyden::config
