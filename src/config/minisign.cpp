#include "config/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace tallyden {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;  // 64

void ensure_sodium() {
  if (sodium_init() < 0) throw MinisignError("the signature library could not start");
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

std::string decode_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()),  // NOLINT: byte buffer
                        out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw MinisignError("the text is not valid Base64");
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view data) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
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
  ensure_sodium();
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
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(bytes(sig), hash, sizeof hash, key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(bytes(sig), bytes(data), data.size(), key.key.data()) == 0;
  }
  if (!valid) throw MinisignError("the signature does not match the file");

  const std::string_view trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  std::string signed_comment(sig);
  signed_comment += trusted_comment;
  if (crypto_sign_verify_detached(bytes(global_signature), bytes(signed_comment),
                                  signed_comment.size(), key.key.data()) != 0) {
    throw MinisignError("the trusted comment's signature does not verify");
  }
  return std::string(trusted_comment);
}

}  // namespace tallyden
