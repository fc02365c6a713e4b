/*
 * Compresses test texts with zlib into a buffer of compressBound's size, which is then cut to the
 * length compress2 writes back.
 */
#include <zlib.h>

#include "config/asset_codec_test_support.h"

namespace tallyden::config {

std::vector<std::uint8_t> compress_asset_for_tests(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

}  // namespace tallyden::config
