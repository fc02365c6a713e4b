#include "host/system_queries.h"

#include <string>

namespace tallyden::host {

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

void open_url(platform::System& system, const std::string& url) {
  if (!is_openable_url(url)) return;
  (void)system.open_url(url);
}

std::uint32_t idle_seconds(platform::System::InputTicks ticks) {
  // Unsigned 32-bit subtraction stays right across the wrap of the tick count.
  const std::uint32_t elapsed = ticks.now - ticks.last_input;
  return elapsed / 1000U;
}

std::uint32_t get_idle_time(const platform::System& system) {
  const auto ticks = system.input_ticks();
  return ticks ? idle_seconds(*ticks) : 0;
}

bool is_translocated_path(std::string_view path) {
  // Invalid UTF-8 would become U+FFFD before the search; a replacement never
  // consumes an ASCII byte, so searching the raw bytes gives the same answer.
  return path.find("/AppTranslocation/") != std::string_view::npos;
}

bool is_translocated(const platform::System& system) {
  const auto path = system.executable_path();
  return path && is_translocated_path(*path);
}

}  // namespace tallyden::host
