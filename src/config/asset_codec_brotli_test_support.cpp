/*
 * Compresses test texts with brotli into a buffer sized for the worst case, which is then cut to
 * the length the encoder reports.
 */
#include <brotli/encode.h>

#include "config/asset_codec_test_support.h"

namespace tallyden::config {

std::vector<std::uint8_t> compress_asset_for_tests(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace tallyden::config
