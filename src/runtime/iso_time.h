// ISO 8601 instants as the service speaks them.
//
//   format_iso_utc(0)                         == "1970-01-01T00:00:00.000Z"
//   parse_iso("2026-03-02T09:00:00+01:00")    == 1772438400000
//   parse_iso("yesterday")                    == std::nullopt
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/loop.h"

namespace tallyden {

// UTC text with milliseconds and "Z": YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string format_iso_utc(Millis instant);

// Reads YYYY-MM-DD, "T" (or one space), HH:MM[:SS[.f…]] and a zone: "Z", ±hh,
// ±hhmm or ±hh:mm. Up to six fraction digits; digits past milliseconds are
// dropped. Out-of-range fields, missing zones and trailing text are errors.
std::optional<Millis> parse_iso(std::string_view text);

}  // namespace tallyden
