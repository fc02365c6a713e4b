/*
 * Serves embedded files by URL path and works out the headers' content from them. resolve looks an
 * entry up with find, falls back to other paths when it is absent, then decompresses it and labels
 * it through content_type_for. declared_policy works apart from the table, on the text of an HTML
 * document.
 */
#include "config/asset_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/log.h"

namespace tallyden::config {

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first entry not less than the path, which need not be equal: "/about"
  // can land on "/about.html".
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<Asset> AssetTable::resolve(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) {
    std::string html(path);
    html += ".html";
    entry = find(html);
    if (entry != nullptr) {
      log::info("asset:", path, "served as", html);
    } else {
      entry = find("/index.html");
      if (entry == nullptr) {
        log::error("asset:", path, "not found and there is no /index.html");
        return std::nullopt;
      }
      log::info("asset:", path, "not found; served /index.html");
    }
  }
  std::optional<std::string> bytes = decompress_asset(entry->compressed, entry->size);
  if (!bytes) {
    log::error("asset:", entry->path, "is corrupt");
    return std::nullopt;
  }
  // Path and type come from the entry served, not from the request, so "/settings" answered with
  // the index page is still labelled as HTML.
  return Asset{std::string(entry->path), std::move(*bytes), content_type_for(entry->path)};
}

std::optional<std::string> declared_policy(std::string_view html) {
  // Lowering only ASCII letters keeps the length, so offsets found here also fit the original. The
  // policy is cut from the original because its hashes are case-sensitive.
  std::string lowered(html);
  std::ranges::transform(lowered, lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const std::size_t equiv = lowered.find(R"(http-equiv="content-security-policy")");
  if (equiv == std::string::npos) return std::nullopt;
  const std::size_t tag = lowered.rfind("<meta", equiv);
  // A ">" between the tag's start and the attribute means that the element closed earlier and the
  // attribute is not its own.
  if (tag == std::string::npos || lowered.find('>', tag) < equiv) return std::nullopt;
  // Searched from the tag's start, so content may stand before http-equiv. The leading space keeps
  // longer names that end in "content" from matching.
  const std::size_t attribute = lowered.find(R"( content=")", tag);
  // The attribute must belong to the same element.
  if (attribute == std::string::npos || lowered.find('>', tag) < attribute) return std::nullopt;
  const std::size_t begin = attribute + std::string_view(R"( content=")").size();
  const std::size_t end = html.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string policy(html.substr(begin, end - begin));
  const bool plain = std::ranges::none_of(policy, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '&' || byte < 0x20 || byte == 0x7f;
  });
  if (!plain || policy.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return policy;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/assets.d/noext" has no extension. The
  // comparison is case-sensitive, so ".PNG" gets the default type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (known == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace tallyden::config
