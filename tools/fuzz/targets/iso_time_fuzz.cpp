// ISO 8601 instants as the service writes them: any text is an instant or
// nothing, never a crash or an overflow; an instant read prints as UTC text
// that reads back as the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/iso_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyden;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto instant = parse_iso(text);
  if (!instant) return 0;
  const std::string utc = format_iso_utc(*instant);
  const auto again = parse_iso(utc);
  if (!again || *again != *instant) __builtin_trap();
  return 0;
}
