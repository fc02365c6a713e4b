// Small pieces of the wire format shared by the REST and auth requests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tallyden {

// JSON with members kept in the order they were added or received.
using Json = nlohmann::ordered_json;

// application/x-www-form-urlencoded: letters, digits and * - . _ stay; a space
// becomes '+'; every other byte is %XX (upper-case hex).
std::string formEncode(std::string_view text);

// A select list without white space outside double quotes:
// "id, name, clients(id, name)" -> "id,name,clients(id,name)".
std::string stripSelectWhitespace(std::string_view columns);

// The text parsed as JSON, or nothing when it is not JSON.
std::optional<Json> parseJson(std::string_view text);

// A number for a JSON body: integral values as integers, so that 120 is sent
// as 120 and not as 120.0.
Json jsonNumber(double value);

// `text` read wholly as a decimal number ("85.5", "-1e3", "+2"; leading white
// space allowed) whatever the C library's locale; none when it is not one or
// is out of a double's range.
std::optional<double> parseDecimal(std::string_view text);

// `value` without its fraction when that lies within [min, max]; none when it
// is not finite or outside (a cast would be undefined there).
std::optional<std::int64_t> wholeWithin(double value, std::int64_t min, std::int64_t max);

// A key as text: strings as they are, numbers in their JSON form; nothing for
// other values (null, objects, ...).
std::optional<std::string> keyText(const Json& value);

}  // namespace tallyden
