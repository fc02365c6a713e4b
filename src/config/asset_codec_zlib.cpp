#include <zlib.h>

#include <limits>

#include "config/asset_table.h"

namespace tallyden::config {

std::optional<std::string> decompress_asset(std::span<const std::uint8_t> data, std::size_t size) {
  if (size > std::numeric_limits<uLongf>::max() ||
      data.size() > std::numeric_limits<uLong>::max()) {
    return std::nullopt;
  }
  // One byte more than expected, so that a longer stream shows as corrupt.
  std::string out(size + 1, '\0');
  auto decoded = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &decoded, data.data(),
                 static_cast<uLong>(data.size())) != Z_OK ||
      decoded != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace tallyden::config
