// Signatures made once with minisign and kept here, so that the checks are
// proved where no minisign program runs (the Windows build, with its own
// linked libgcrypt) as well as on Linux.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/minisign.h"

namespace tallyden {
namespace {

// Both signatures below belong to this key, and the id in its comment line is what
// VerifyInBothForms expects from key_id_hex(), so they change together.
constexpr const char* kPublicKeyFile =
    "untrusted comment: minisign public key 936A366F7595F9DA\n"
    "RWTa+ZV1bzZqk+48rx/zusKxqwYXK4idTEsdTiG9lXq0IQ4vl9iG9CLx\n";
constexpr const char* kData = "tallyden 1.4.2 update";
// Equals the trusted comment line of both signatures without its "trusted comment: " prefix,
// because that remainder is what verify_minisign returns.
constexpr const char* kComment = "timestamp:1765700000 file:tallyden-1.4.2.tar.gz";
constexpr const char* kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTa+ZV1bzZqkxSYpwSG/B8xW3KjbFty5uPqM8WktFz5a8LxWtYRKnErGOu5Y1dhWEaBex1FMccuitA/"
    "dW6IZqOMoUvJmssCnQk=\n"
    "trusted comment: timestamp:1765700000 file:tallyden-1.4.2.tar.gz\n"
    "ElN56eYcieO+Wr1G61pQzkWpKSV24eswfL0VJtGo0hIOIon5VTiOOz/eSll5j9LvLFd41VnKZ6lp854n7xg6Dw==\n";
constexpr const char* kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTa+ZV1bzZqk7frDykE2Emdge65u5dYMy5oFlNDuoU//"
    "ELNrRRA2JQ+0u2QyKPZ88FRDGmyiWA4LHLwCBMDLGnqbYamwJuZ"
    "YA4=\n"
    "trusted comment: timestamp:1765700000 file:tallyden-1.4.2.tar.gz\n"
    "1kAuZYKpkG6tkYkiOPhGhk35N7CxXq/86QGBnVVdOfqP0bKBEAPaUlX+2sZzu1KHeFppyf1GTiS5NqOQjTocCw==\n";

// Line `index` of a signature file, and the file with that line replaced.
std::string line_of(const std::string& file, int index) {
  std::size_t start = 0;
  // Lines count from 0, so index 1 skips one newline and lands on the first Base64 line. The line
  // must exist: a failed find gives npos, and npos + 1 wraps to 0, back at the top of the file.
  for (int n = 0; n < index; ++n) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}
std::string with_line(const std::string& file, int index, const std::string& line) {
  std::size_t start = 0;
  for (int n = 0; n < index; ++n) start = file.find('\n', start) + 1;
  // The tail starts at the old line's newline, so `line` is passed without one and the line count
  // stays the same.
  return file.substr(0, start) + line + file.substr(file.find('\n', start));
}

// The same signature with S + L (the group order) for S: the curve
// arithmetic accepts it, the canonical form check must not.
std::string with_s_plus_order(std::string signature) {
  // Little-endian, as S is stored: the lowest byte is 0xed, the highest 0x10.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                              0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                              0,    0,    0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S is the last 32 bytes, so counting from the end suits both the signature with its leading
    // algorithm and key id and the bare global signature. The input must hold at least 32 bytes.
    // The cast stops a negative char from becoming a huge unsigned value.
    const unsigned sum = static_cast<std::uint8_t>(signature[signature.size() - 32 + i]) +
                         kOrder[i] +
                         carry;  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
    // A byte 0x20 in the lowest place gives 0x20 + 0xed = 0x10d: 0x0d is stored and 1 carried. No
    // carry leaves the last byte, since a canonical S is below L and twice L still fits in 32
    // bytes.
    signature[signature.size() - 32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return signature;
}

TEST(MinisignKnownSignatures, VerifyInBothForms) {
  const MinisignPublicKey key = MinisignPublicKey::from_file_text(kPublicKeyFile);
  EXPECT_EQ(key.key_id_hex(), "936A366F7595F9DA");
  EXPECT_EQ(verify_minisign(key, kPrehashed, kData), kComment);
  EXPECT_EQ(verify_minisign(key, kLegacy, kData), kComment);
}

// The two comment cases keep the data and its own signature intact, so the refusal has to come
// from the global signature, which covers the signature together with the trusted comment.
TEST(MinisignKnownSignatures, RefuseWhatWasNotSigned) {
  const MinisignPublicKey key = MinisignPublicKey::from_file_text(kPublicKeyFile);
  const std::string prehashed = kPrehashed;
  const std::string legacy = kLegacy;
  const std::string signature = decode_base64(line_of(prehashed, 1));
  const std::string global = decode_base64(line_of(prehashed, 3));
  const struct {
    const char* name;
    std::string file;
    std::string data;
  } cases[] = {
      {"another file, prehashed", prehashed, "tallyden 1.4.3 update"},
      {"another file, legacy", legacy, "tallyden 1.4.2 update "},
      {"the trusted comment changed", with_line(prehashed, 2, "trusted comment: timestamp:1"),
       kData},
      {"the legacy form's comment under the prehashed signature",
       with_line(prehashed, 3, line_of(legacy, 3)), kData},
      {"non-canonical signature",
       with_line(prehashed, 1, encode_base64(with_s_plus_order(signature))), kData},
      {"non-canonical global signature",
       with_line(prehashed, 3, encode_base64(with_s_plus_order(global))), kData},
  };
  for (const auto& c : cases) {
    EXPECT_THROW((void)verify_minisign(key, c.file, c.data), MinisignError) << c.name;
  }
}

}  // namespace
}  // namespace tallyden
