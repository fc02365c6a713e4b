// Verification of minisign signatures (Ed25519), as the update pipeline makes
// them with the update-signing key.
//
// A public key file is two lines: an untrusted comment and the Base64 of
// "Ed" + 8-byte key id + 32-byte Ed25519 key. A signature file is four lines:
// an untrusted comment, the Base64 of algorithm + key id + 64-byte signature,
// "trusted comment: <text>", and the Base64 of a 64-byte global signature over
// the signature followed by the trusted comment text. The algorithm is "Ed"
// (the signature covers the bytes themselves) or "ED" (it covers their
// BLAKE2b-512 hash).
//
//   const MinisignPublicKey key = MinisignPublicKey::from_base64(build::kUpdatePublicKey);
//   verify_minisign(key, decode_base64(manifest_signature), downloaded_bytes);  // throws
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyden {

// Why a key or a signature was not accepted.
class MinisignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // From the text of a public key file (its last non-empty line is the key),
  // or from that key line alone.
  static MinisignPublicKey from_file_text(std::string_view text);
  // From the Base64 of a whole public key file, as the build carries it.
  static MinisignPublicKey from_base64(std::string_view base64);

  // The key id as minisign prints it: 16 upper-case hex digits.
  [[nodiscard]] std::string key_id_hex() const;
};

// Standard Base64 (with padding, no line breaks). Throws MinisignError when
// `text` is not valid Base64.
[[nodiscard]] std::string decode_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(std::string_view bytes);

// libgcrypt, which checks the signatures, is started when the first one is
// checked (and on Linux only then opened); this does it now. Throws
// MinisignError when it cannot be loaded or is too old.
void load_signature_library();

// Checks `signature_file` (the text of a .minisig file) for `data`: the key id
// must be `key`'s, the signature must verify over the data (or its hash), and
// the global signature must verify over the signature and trusted comment.
// Returns the trusted comment; throws MinisignError otherwise.
std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                            std::string_view data);

}  // namespace tallyden
