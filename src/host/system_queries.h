// The host's three system queries: open a web address in the user's browser,
// seconds since the last input, and whether the program runs translocated.
// None of them fails: a failed system call gives the neutral answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace tallyden::host {

// True for text that begins, byte for byte, with "http://" or "https://".
bool is_openable_url(std::string_view url);
// Hands an accepted address to the desktop unchanged; refuses others silently.
void open_url(platform::System& system, const std::string& url);

// Whole seconds between two wrapping millisecond tick counts.
std::uint32_t idle_seconds(platform::System::InputTicks ticks);
std::uint32_t get_idle_time(const platform::System& system);

// True when the path contains "/AppTranslocation/" (case-sensitive).
bool is_translocated_path(std::string_view path);
bool is_translocated(const platform::System& system);

}  // namespace tallyden::host
