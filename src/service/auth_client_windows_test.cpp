// The session at rest on Windows: protected with DPAPI for the current user.
#include <gtest/gtest.h>

#include "runtime/log.h"
#include "runtime/record_protection.h"
#include "service/auth_client.h"
#include "service/auth_store.h"
#include "service/test_support.h"

namespace tallyden {
namespace {

using testing::Harness;
using testing::json;
using testing::kStorageKey;
using testing::sessionText;
using testing::tokenResponse;

// Marks a protected record. A stored value without it is read as plain text, as the case with the
// plain record shows.
constexpr std::string_view kPrefix = "DPAPI1:";

std::int64_t nowSeconds(const Harness& h) {
  return h.loop.now() / 1000;
}

TEST(AuthClientWindowsTest, StoresTheSessionProtectedAndReadsItBack) {
  Harness h;
  h.start();
  h.http.set_handler([&h](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.url.find("/auth/v1/user") != std::string::npos) return json(200, R"({"id":"u-1"})");
    return tokenResponse(h.loop.now(), "access-9", "refresh-9");
  });
  AuthStore store(*h.client);
  EXPECT_FALSE(testing::run(h, store.signIn("a@b.test", "s3cret pw")));

  const std::string raw = h.storedRaw().value_or("");
  // The failure message shows at most the first 16 characters, so a record stored in plain text is
  // not printed whole.
  EXPECT_TRUE(raw.starts_with(kPrefix)) << raw.substr(0, 16);
  for (const char* secret : {"access-9", "refresh-9", "a@b.test", "demo@example.test"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  }
  // A later run of the program (a new client over the same folder) is signed in.
  h.client.reset();
  // The new client shares no memory with the first, so being signed in proves that the record on
  // disk can be unprotected again by the same user.
  h.start();
  AuthStore later(*h.client);
  testing::run(h, later.checkSession());
  EXPECT_TRUE(later.isAuthenticated());
  EXPECT_EQ(testing::run(h, h.client->getUser()).id(), "u-1");
  EXPECT_EQ(testing::header(h.http.requests().back(), "Authorization"), "Bearer access-9");
}

TEST(AuthClientWindowsTest, APlainRecordOfAnEarlierBuildIsReadAndStoredProtected) {
  Harness h;
  const std::string plain = sessionText(nowSeconds(h) + 3600);
  // Written straight to storage, so it has no prefix. Start-up must accept it and replace it with
  // a protected record without asking the service, as an hour is left.
  h.storage.setItem(kStorageKey, plain);
  h.start();
  AuthStore store(*h.client);
  testing::run(h, store.checkSession());
  EXPECT_TRUE(store.isAuthenticated());
  EXPECT_TRUE(h.http.requests().empty());

  const std::string raw = h.storedRaw().value_or("");
  EXPECT_TRUE(raw.starts_with(kPrefix));
  EXPECT_EQ(raw.find("access-1"), std::string::npos);
  // The record itself is unchanged, byte for byte.
  EXPECT_EQ(unprotect_record(raw), plain);
}

TEST(AuthClientWindowsTest, ARecordThatCannotBeReadHereSignsOutWithOneWarning) {
  Harness h;
  std::string raw = protect_record(sessionText(nowSeconds(h) + 3600));
  // Changes one character in the middle, well past the prefix: an 'A' becomes 'B' and anything
  // else becomes 'A', so the record always differs. DPAPI checks integrity and refuses altered
  // data.
  raw[raw.size() / 2] = raw[raw.size() / 2] == 'A' ? 'B' : 'A';
  h.storage.setItem(kStorageKey, raw);
  h.storage.setItem(std::string(kStorageKey) + "-user", "u");
  // Capture begins before `start`, because recovery is what reads the record and warns.
  ScopedLogCapture logs;
  h.start();
  AuthStore store(*h.client);
  testing::run(h, store.checkSession());
  EXPECT_FALSE(store.isAuthenticated());
  EXPECT_FALSE(store.loading());
  EXPECT_FALSE(h.storedRaw());
  EXPECT_FALSE(h.storage.getItem(std::string(kStorageKey) + "-user"));
  EXPECT_TRUE(h.http.requests().empty());

  const std::vector<LogLine> lines = logs.lines();
  // Recovery and `checkSession` both look for a session, but the first deletes the bad record, so
  // the warning comes once. It must not quote the record: the last check looks for the 12
  // characters after the prefix.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, LogLevel::kWarn);
  EXPECT_NE(lines[0].text.find("cannot be read"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[0].text.find(raw.substr(kPrefix.size(), 12)), std::string::npos);
}

}  // namespace
}  // namespace tallyden
