/*
 * Runs the Windows record protection against the real system calls: records of several shapes go
 * through and come back, damaged or foreign values are refused, and plain records are read and
 * then protected. The expected prefix is spelled out again here, so a change to the stored form
 * makes these tests fail.
 */
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>
// clang-format on

#include <string>

#include "runtime/record_protection.h"

namespace tallyden {
namespace {

constexpr std::string_view kPrefix = "DPAPI1:";
// Both tokens contain the word "secret", which the round-trip test looks for in the stored form.
// The leading brace makes it pass as a plain record.
constexpr const char* kSession =
    R"({"access_token":"eyJhbGciOi.secret-access","token_type":"bearer","expires_in":3600,)"
    R"("expires_at":1765700000,"refresh_token":"secret-refresh","user":{"id":"u1"}})";

// The stored form of `bytes` as another program of the same user would make
// it: the same API and prefix, without this program's entropy.
std::string protected_without_entropy(std::string_view bytes) {
  DATA_BLOB in{static_cast<DWORD>(bytes.size()),
               // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast,
               // cppcoreguidelines-pro-type-reinterpret-cast)
               reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // The empty result would be refused by unprotect_record as well, so without this failure the
    // entropy case would pass without testing anything.
    ADD_FAILURE() << "CryptProtectData failed";
    return {};
  }
  DWORD length = 0;
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(out.pbData, out.cbData, kFlags, nullptr, &length);
  std::string text(length, '\0');
  CryptBinaryToStringA(out.pbData, out.cbData, kFlags, text.data(), &length);
  text.resize(length);
  LocalFree(out.pbData);
  return std::string(kPrefix) + text;
}

TEST(RecordProtectionWindows, RoundTripsWithoutTheRecordInTheStoredForm) {
  // The last record has an explicit length of 9 because it starts with a NUL, which would
  // otherwise end it at once. The empty record must come back as an empty string, not as nothing.
  for (const std::string& record :
       {std::string(kSession), std::string(), std::string("\0\xff\r\n line", 9)}) {
    const std::string stored = protect_record(record);
    EXPECT_TRUE(stored.starts_with(kPrefix));
    EXPECT_EQ(stored.find_first_of("\r\n", kPrefix.size()), std::string::npos);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(unprotect_record(stored), record);
    EXPECT_FALSE(record_needs_protection(stored));
  }
}

TEST(RecordProtectionWindows, RefusesWhatItCannotRead) {
  const std::string stored = protect_record(kSession);
  const std::size_t blob = kPrefix.size();
  const auto changed_at = [&stored](std::size_t at) {
    std::string copy = stored;
    // Always a different character, yet still in the Base64 alphabet, so the change gets past
    // from_base64's character check and reaches decryption.
    copy[at] = copy[at] == 'A' ? 'B' : 'A';
    return copy;
  };
  // The cases stop at different checks. Cutting 12 characters removes three whole groups of four,
  // so the length still fits and decryption has to refuse it. "@@@@" keeps the length but breaks
  // the alphabet. The last two have no prefix and no opening brace.
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"a changed byte at the start of the blob", changed_at(blob + 4)},
      {"a changed byte in the middle", changed_at(blob + (stored.size() - blob) / 2)},
      {"a changed byte near the end", changed_at(stored.size() - 8)},
      {"truncated", stored.substr(0, stored.size() - 12)},
      {"the prefix alone", std::string(kPrefix)},
      {"not Base64", std::string(kPrefix) + "@@@@" + stored.substr(blob + 4)},
      {"Base64 with a line break", stored.substr(0, blob + 8) + "\r\n" + stored.substr(blob + 8)},
      {"without this program's entropy", protected_without_entropy(kSession)},
      {"garbage", "\x01\x02garbage"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unprotect_record(c.stored), std::nullopt) << c.name;
}

// Records of builds that stored them plain are read, and flagged to be stored
// again protected.
TEST(RecordProtectionWindows, ReadsPlainRecordsOfEarlierBuilds) {
  EXPECT_EQ(unprotect_record(kSession), kSession);
  EXPECT_TRUE(record_needs_protection(kSession));
  // Follows the upgrade a caller makes: read the plain record, protect it, and find that it no
  // longer asks to be stored again.
  const std::string again = protect_record(*unprotect_record(kSession));
  EXPECT_FALSE(record_needs_protection(again));
  EXPECT_EQ(unprotect_record(again), kSession);
}

}  // namespace
}  // namespace tallyden
