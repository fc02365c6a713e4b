// The embedded page: a table of compressed files by URL path, built by
// tools/assetpack from the page's build output.
//
//   AssetTable table(embedded_assets());
//   std::optional<Asset> page = table.resolve("/settings");   // -> /index.html
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyden::config {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/geist-latin-wght-normal-abc.woff2"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // decompressed length
};

struct Asset {
  std::string path;  // the entry actually served
  std::string bytes;
  std::string content_type;
};

class AssetTable {
 public:
  // `entries` must be sorted by path and outlive the table.
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry for `path`, else `path`.html, else /index.html (each fallback is
  // logged). Empty only when none of them exists or an entry is corrupt.
  [[nodiscard]] std::optional<Asset> resolve(std::string_view path) const;

  [[nodiscard]] const AssetEntry* find(std::string_view path) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
};

// The content security policy an HTML document declares in its own
// <meta http-equiv="Content-Security-Policy"> element. Empty when there is
// none, or when it cannot travel as a header as it stands (character
// references, line breaks): the caller then keeps its default.
std::optional<std::string> declared_policy(std::string_view html);

// The usual web content type for a path's extension.
std::string content_type_for(std::string_view path);

// Decompresses one table entry of known length; empty on corrupt data. The
// codec is the platform's (asset_codec_brotli.cpp, asset_codec_zlib.cpp) and
// matches what the build's asset packer wrote.
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> data, std::size_t size);

// The table compiled into this program.
std::span<const AssetEntry> embedded_assets();

}  // namespace tallyden::config
