// minisign public keys and signature files, as the updater reads them from the
// build and from a release: any text is a key or a MinisignError, any signature
// file verifies or is refused with a MinisignError, never a crash.
//
// Input: up to three parts split at NUL bytes: the public key text, the
// signature file, the signed data. Without a usable key, the signature is
// checked against a fixed key, so that signature parsing is reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/minisign.h"

namespace {

using namespace tallyden;

// A valid key line: the seed signatures were made with its secret half.
constexpr std::string_view kFixedKey = "RWTa+ZV1bzZqk+48rx/zusKxqwYXK4idTEsdTiG9lXq0IQ4vl9iG9CLx";

std::string_view next_part(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = next_part(rest);
  const std::string_view signature = next_part(rest);
  const std::string_view signed_data = rest;

  try {
    const std::string bytes = decode_base64(key_text);
    if (decode_base64(encode_base64(bytes)) != bytes) __builtin_trap();
  } catch (const MinisignError&) {
  }
  MinisignPublicKey key = MinisignPublicKey::from_file_text(kFixedKey);
  try {
    key = MinisignPublicKey::from_file_text(key_text);
    if (key.key_id_hex().size() != 16) __builtin_trap();
  } catch (const MinisignError&) {
  }
  try {
    (void)MinisignPublicKey::from_base64(key_text);
  } catch (const MinisignError&) {
  }
  try {
    (void)verify_minisign(key, signature, signed_data);
  } catch (const MinisignError&) {
  }
  return 0;
}
