#include <brotli/decode.h>

#include "config/asset_table.h"

namespace tallyden::config {

std::optional<std::string> decompress_asset(std::span<const std::uint8_t> data, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = size;
  // An empty output buffer is fine for brotli, but data() of an empty string
  // must still be a valid pointer.
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(data.size(), data.data(), &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tallyden::config
