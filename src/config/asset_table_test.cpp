/*
 * Checks lookup, fallbacks, corruption, content types and policy extraction on small hand-made
 * inputs, then compares the page compiled into the program with the build folder on disk. The
 * hand-made tables are compressed by the test helper, so resolve runs the real decompression. Log
 * captures tell an exact hit from a fallback.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/asset_codec_test_support.h"
#include "runtime/log.h"

namespace tallyden::config {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  return compress_asset_for_tests(text);
}

// The entries view the compressed vectors and the table views the entries, so the members must
// stay declared in this order and none may be resized.
class AssetTableTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> index_ = compress("<html>index</html>");
  std::vector<std::uint8_t> about_ = compress("<html>about</html>");
  std::vector<std::uint8_t> script_ = compress("console.log(1)");
  // Kept sorted by path for the binary search. The numbers are the decompressed lengths, which
  // must be exact: "console.log(1)" has 14 characters, and another number would make the entry
  // count as corrupt.
  std::vector<AssetEntry> entries_ = {
      {"/about.html", about_, 18},
      {"/assets/index-abc.js", script_, 14},
      {"/index.html", index_, 18},
  };
  AssetTable table_{entries_};
};

TEST_F(AssetTableTest, ResolvesExactThenHtmlTwinThenIndexAndLogsFallbacks) {
  struct Case {
    std::string request, served, body;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"/assets/index-abc.js", "/assets/index-abc.js", "console.log(1)", false},
      {"/about", "/about.html", "<html>about</html>", true},
      {"/settings/deep", "/index.html", "<html>index</html>", true},
      {"/", "/index.html", "<html>index</html>", true},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a message from an earlier request cannot satisfy the
    // check.
    ScopedLogCapture capture;
    std::optional<Asset> asset = table_.resolve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served);
    EXPECT_EQ(asset->bytes, c.body);
    EXPECT_EQ(capture.contains(c.request), c.logged) << c.request;
  }
}

// The path matches exactly, so the failure comes from decompression and no fallback is tried. The
// log check tells it from a missing entry.
TEST_F(AssetTableTest, CorruptEntryIsAnErrorNotACrash) {
  std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  std::vector<AssetEntry> entries = {{"/index.html", junk, 100}};
  ScopedLogCapture capture;
  EXPECT_FALSE(AssetTable(entries).resolve("/index.html"));
  EXPECT_TRUE(capture.contains("corrupt"));
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/geist-latin.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets.d/noext"), "application/octet-stream");
}

TEST(DeclaredPolicy, TakenFromTheDocumentsOwnMetaElementOnlyWhenItCanBeAHeader) {
  const std::string strict = "default-src 'none'; script-src 'self' 'sha256-AbC+/=='";
  // The first two cases yield a policy, one with its attributes spread over lines and one in upper
  // case with content first. The others each fail on one point: no such element, content in
  // another element, an "&", a line break, nothing but spaces, or no closing quote.
  const struct {
    std::string html;
    std::optional<std::string> policy;
  } cases[] = {
      {R"(<head><meta charset="UTF-8" /><meta
        http-equiv="Content-Security-Policy"
        content=")" +
           strict + R"("
      /><title>x</title></head>)",
       strict},
      {R"(<META CONTENT=")" + strict + R"(" HTTP-EQUIV="content-security-policy">)", strict},
      {R"(<meta charset="UTF-8"><title>no policy</title>)", std::nullopt},
      // The attribute of another element is not this element's policy.
      {R"(<meta http-equiv="Content-Security-Policy"><meta content="default-src *">)",
       std::nullopt},
      {R"(<meta http-equiv="Content-Security-Policy" content="script-src &apos;self&apos;">)",
       std::nullopt},
      {"<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'\r\nX: y\">",
       std::nullopt},
      {R"(<meta http-equiv="Content-Security-Policy" content="  ">)", std::nullopt},
      {R"(<meta http-equiv="Content-Security-Policy" content="script-src)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_policy(c.html), c.policy) << c.html;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode, since text mode on Windows would change line endings and spoil the byte
  // comparison.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedPage, EveryBuiltFileIsServedByteForByte) {
  const std::filesystem::path dir = TALLYDEN_PAGE_DIR;
  AssetTable table(embedded_assets());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string uses forward slashes on every platform, as the table's paths do.
    const std::string key = "/" + std::filesystem::relative(entry.path(), dir).generic_string();
    std::optional<Asset> asset = table.resolve(key);
    ASSERT_TRUE(asset) << key;
    // Needed because resolve answers a missing file with the index page; without this check an
    // absent entry would show only as differing bytes.
    EXPECT_EQ(asset->path, key);
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(asset->bytes == read_file(entry.path())) << key;
  }
  // The loop shows that each built file has an entry; equal counts then show that the table has no
  // entry without a file, given that its paths are distinct.
  EXPECT_EQ(files, table.size());
  ASSERT_NE(table.find("/index.html"), nullptr);
  // A page whose script is inline must carry a policy that names it, or the
  // header that repeats the policy would stop the script.
  const std::string index = table.resolve("/index.html")->bytes;
  if (index.find("<script>") != std::string::npos) {
    const std::optional<std::string> policy = declared_policy(index);
    ASSERT_TRUE(policy);
    // The hash must follow 'self' directly, since the check is a plain substring search.
    EXPECT_NE(policy->find("script-src 'self' 'sha256-"), std::string::npos) << *policy;
    EXPECT_EQ(policy->find("unsafe-inline"), std::string::npos) << *policy;
  }
}

}  // namespace
}  // namespace tallyden::config
