/*
 * Checks verification against keys and signatures made by the minisign command, which must
 * therefore be on the PATH. The fixture creates two key pairs once for the suite. Its tests sign
 * data, read the public key the way a build supplies it, and then damage one part of a signature
 * file at a time to see it refused. The Base64 and library loading tests stand apart from the
 * fixture and need no keys.
 */
#include "config/minisign.h"

#include <gtest/gtest.h>

#include "config/minisign_test_support.h"

namespace tallyden {
namespace {

using testing::MinisignSigner;
using testing::SignatureKind;
using testing::TempDir;

// The members are static because generating keys starts outside processes, and this way it happens
// once for the suite rather than before each test.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come first: both signers keep their key files in folders below it.
    dir_ = new TempDir();
    signer_ = new MinisignSigner(dir_->path() / "release");
    other_ = new MinisignSigner(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation, so the folder goes after the signers that use it.
    delete other_;
    delete signer_;
    delete dir_;
  }
  static MinisignPublicKey key() {
    return MinisignPublicKey::from_base64(signer_->public_key_base64());
  }

  static TempDir* dir_;
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
};
TempDir* MinisignTest::dir_ = nullptr;
MinisignSigner* MinisignTest::signer_ = nullptr;
MinisignSigner* MinisignTest::other_ = nullptr;

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find('\n', start);
    // Without a final newline `end` is npos, and substr() cuts the huge length down to the rest of
    // the text.
    lines.push_back(file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // at() throws on an index past the last line, so a wrong index cannot pass unnoticed as an
  // unchanged file.
  lines.at(index) = line;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignTest, PublicKeyFromTheBuildsBase64Form) {
  const std::string base64 = signer_->public_key_base64();
  // 152 characters are 38 groups of four, which hold 112 to 114 bytes. The 42 key bytes take 56
  // characters of those, and the comment line and line ends take the rest.
  EXPECT_EQ(base64.size(), 152U);
  const std::string file = testing::read_file(dir_->path() / "release" / "key.pub");
  // The comment line names the key id the key line carries (minisign does not
  // pad it with leading zeros).
  std::string id = key().key_id_hex();
  // An id of all zeros gives npos, which the minimum turns into 15, so one "0" remains.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(file.find("public key " + id + "\n"), std::string::npos) << file;

  EXPECT_THROW((void)MinisignPublicKey::from_base64(""), MinisignError);
  EXPECT_THROW((void)MinisignPublicKey::from_base64("not base64!"), MinisignError);
  // Valid Base64 around a file whose last line decodes to three bytes instead of 42, so the length
  // check refuses it.
  EXPECT_THROW((void)MinisignPublicKey::from_base64(encode_base64("comment\nAAAA\n")),
               MinisignError);
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  // The explicit length keeps the bytes after the NUL; without it the string would end at 13
  // bytes.
  const std::string data = std::string("release bytes\0with a NUL", 24);
  for (const SignatureKind kind : {SignatureKind::kPrehashed, SignatureKind::kLegacy}) {
    const std::string sig = signer_->sign(data, kind, "timestamp:1 file:tallyden.tar.gz");
    EXPECT_EQ(verify_minisign(key(), sig, data), "timestamp:1 file:tallyden.tar.gz");
    // Line ends written by another system's tools do not matter.
    std::string crlf;
    // A carriage return left in place would spoil the Base64 lines and become part of the signed
    // comment, so lines_of() has to drop it.
    for (const char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NO_THROW((void)verify_minisign(key(), crlf, data));
  }
}

TEST_F(MinisignTest, RefusesEverythingThatDoesNotVerify) {
  const std::string data = "the release";
  const std::string sig = signer_->sign(data);
  const std::string legacy = signer_->sign(data, SignatureKind::kLegacy);
  // Returns line `i`, counted from 0, without its newline.
  const auto lines = [](const std::string& s, std::size_t i) {
    std::size_t start = 0;
    for (std::size_t n = 0; n < i; ++n) start = s.find('\n', start) + 1;
    return s.substr(start, s.find('\n', start) - start);
  };
  std::string sig_line = lines(sig, 1);
  std::string flipped = decode_base64(sig_line);
  // The decoded line holds the algorithm in bytes 0 to 1, the key id in 2 to 9 and the signature
  // from 10. Byte 20 lies in R, so the earlier checks pass and the Ed25519 check itself must fail.
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  std::string wrong_id = decode_base64(sig_line);
  wrong_id[2] = static_cast<char>(wrong_id[2] ^ 1);
  std::string wrong_alg = decode_base64(sig_line);
  // Both known algorithms begin with "E", so this yields "EX".
  wrong_alg[1] = 'X';

  // The cases stop at different checks. Sixty characters of the signature line are still valid
  // Base64 but give 45 bytes, not 74. A changed trusted comment leaves the file's own signature
  // valid, so only the global signature catches it. The legacy global signature comes from the
  // right key but covers another signature.
  const struct {
    const char* name;
    std::string signature;
    std::string data;
  } cases[] = {
      {"another key's signature", other_->sign(data), data},
      {"tampered file", sig, "the releasE"},
      {"tampered file, legacy", legacy, "the release!"},
      {"empty file", sig, ""},
      {"truncated signature file", sig.substr(0, sig.size() / 2), data},
      {"truncated signature line", with_line(sig, 1, sig_line.substr(0, 60)), data},
      {"non-Base64 signature line", with_line(sig, 1, "@@" + sig_line.substr(2)), data},
      {"flipped signature bit", with_line(sig, 1, encode_base64(flipped)), data},
      {"wrong key id", with_line(sig, 1, encode_base64(wrong_id)), data},
      {"unknown algorithm", with_line(sig, 1, encode_base64(wrong_alg)), data},
      {"tampered trusted comment", with_line(sig, 2, "trusted comment: release 2"), data},
      {"missing trusted comment prefix", with_line(sig, 2, "release"), data},
      {"global signature of another", with_line(sig, 3, lines(legacy, 3)), data},
      {"not a signature file", "hello", data},
      {"empty", "", data},
  };
  for (const auto& c : cases) {
    EXPECT_THROW((void)verify_minisign(key(), c.signature, c.data), MinisignError) << c.name;
  }
}

// libgcrypt is opened (Linux) and started when the first signature is
// checked; every function the checks call must be found by name in it.
TEST(MinisignLibrary, TheSignatureLibraryLoadsWhenAsked) {
  // Also passes when an earlier test has started the library, since gcrypt() keeps the first
  // outcome in a static.
  EXPECT_NO_THROW(load_signature_library());
}

TEST(Base64, RoundTripsAndRejectsJunk) {
  std::string every_byte;
  // 256 bytes leave a remainder of one, so this text also ends in two padding characters.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (const std::string& text : std::vector<std::string>{
           "", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3), every_byte}) {
    EXPECT_EQ(decode_base64(encode_base64(text)), text);
  }
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  // The bits 111110 111111 1111, filled up with 00, are digits 62, 63 and 60, which reaches both
  // symbols at the end of the alphabet.
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(decode_base64("+/8="), "\xfb\xff");
  EXPECT_EQ(decode_base64("Zm8="), "fo");
  // Unpadded, stray characters, the URL-safe alphabet, padding that is
  // missing, misplaced or too long, and bits left over past the last byte.
  for (const char* junk : {"Zm9vYmF", "Zm9v YmFy", "Zm9vYmFy\n", "Zm9v!mFy", "Zg", "-_8=", "Zg=A",
                           "Zg==Zg==", "Z===", "====", "Zm9=", "Zh==", "Zm9vYmFy="}) {
    // In "Zm9=" the digit 9 is 61, whose lowest two bits are 01 and belong to no byte. "Zh=="
    // likewise leaves a 1 among four spare bits. "Zg==Zg==" fails because padding is accepted in
    // the last group alone.
    EXPECT_THROW((void)decode_base64(junk), MinisignError) << junk;
  }
}

}  // namespace
}  // namespace tallyden
