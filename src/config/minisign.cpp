#include "config/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/shared_library.h"

namespace tallyden {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;  // 64

// libsodium serves the signature checks of an update alone, so it is opened
// when the first signature is checked rather than at every start.
struct SodiumApi {
  decltype(&sodium_init) init = nullptr;
  decltype(&crypto_generichash) generichash = nullptr;
  decltype(&crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

const SodiumApi& sodium_api() {
  static const LoadedLibrary<SodiumApi> library = [] {
    auto loaded =
        load_shared_library<SodiumApi>("libsodium.so.23", [](SymbolBinder& bind, SodiumApi& f) {
          bind("sodium_init", f.init);
          bind("crypto_generichash", f.generichash);
          bind("crypto_sign_verify_detached", f.sign_verify_detached);
        });
    if (loaded.api && loaded.api->init() < 0) {
      return LoadedLibrary<SodiumApi>{std::nullopt, "libsodium.so.23 could not start"};
    }
    return loaded;
  }();
  if (!library.api) throw MinisignError("signatures cannot be checked: " + library.error);
  return *library.api;
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_digit(char c) {
  const std::size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());  // NOLINT: byte view of text
}

}  // namespace

// Base64 is done here rather than by libsodium: the update check reads the
// public key at every start, and that must not load the library.
std::string decode_base64(std::string_view text) {
  // Strict: whole groups of four, padding only at the end, no stray bits.
  if (text.size() % 4 != 0) throw MinisignError("the text is not valid Base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const int digit = base64_digit(c);
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else if (digit < 0 || padding > 0) {
        throw MinisignError("the text is not valid Base64");
      }
      group = (group << 6) | static_cast<std::uint32_t>(std::max(digit, 0));
    }
    if ((group & ((std::uint32_t{1} << (8 * padding)) - 1)) != 0) {
      throw MinisignError("the text is not valid Base64");
    }
    for (int byte = 0; byte < 3 - padding; ++byte) {
      out += static_cast<char>((group >> (16 - 8 * byte)) & 0xFF);
    }
  }
  return out;
}

std::string encode_base64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(data[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= count ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

void load_signature_library() {
  (void)sodium_api();
}

MinisignPublicKey MinisignPublicKey::from_file_text(std::string_view text) {
  std::string_view key_line;
  for (const std::string_view line : lines_of(text)) {
    if (!line.empty()) key_line = line;
  }
  std::string raw;
  try {
    raw = decode_base64(key_line);
  } catch (const MinisignError&) {
    throw MinisignError("the public key is not valid Base64");
  }
  if (raw.size() != 2 + 8 + 32 || raw.compare(0, 2, "Ed") != 0) {
    throw MinisignError("the public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

MinisignPublicKey MinisignPublicKey::from_base64(std::string_view base64) {
  if (base64.empty()) throw MinisignError("no update public key is configured in this build");
  std::string file;
  try {
    file = decode_base64(base64);
  } catch (const MinisignError&) {
    throw MinisignError("the public key is not valid Base64");
  }
  return from_file_text(file);
}

std::string MinisignPublicKey::key_id_hex() const {
  // minisign prints the little-endian 64-bit id.
  std::string hex;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *it);
    hex += digits;
  }
  return hex;
}

std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                            std::string_view data) {
  const SodiumApi& sodium = sodium_api();
  const std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    throw MinisignError("the signature is not a minisign signature file");
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) throw MinisignError("the signature has trailing text");
  }
  std::string signature;
  std::string global_signature;
  try {
    signature = decode_base64(lines[1]);
    global_signature = decode_base64(lines[3]);
  } catch (const MinisignError&) {
    throw MinisignError("the signature is not valid Base64");
  }
  if (signature.size() != 2 + 8 + kSignatureSize || global_signature.size() != kSignatureSize) {
    throw MinisignError("the signature has the wrong length");
  }
  const std::string_view algorithm = std::string_view(signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    throw MinisignError("the signature uses an unsupported algorithm");
  }
  if (signature.compare(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8) !=
      0) {  // NOLINT
    throw MinisignError("the signature was made with a different key");
  }
  const std::string_view sig = std::string_view(signature).substr(10);

  bool valid = false;
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    sodium.generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    valid = sodium.sign_verify_detached(bytes(sig), hash, sizeof hash, key.key.data()) == 0;
  } else {
    valid = sodium.sign_verify_detached(bytes(sig), bytes(data), data.size(), key.key.data()) == 0;
  }
  if (!valid) throw MinisignError("the signature does not match the file");

  const std::string_view trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  std::string signed_comment(sig);
  signed_comment += trusted_comment;
  if (sodium.sign_verify_detached(bytes(global_signature), bytes(signed_comment),
                                  signed_comment.size(), key.key.data()) != 0) {
    throw MinisignError("the trusted comment's signature does not verify");
  }
  return std::string(trusted_comment);
}

}  // namespace tallyden
