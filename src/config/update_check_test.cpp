/*
 * Runs UpdateCheck against a virtual clock, a fake transport and an installer that records its
 * calls, while the signatures come from real minisign keys. A test publishes a release, starts the
 * check and advances the loop; the check then goes through the updater to the transport, and the
 * outcome is read from the requests, the captured log and the installer's calls. The key pairs are
 * shared by the whole suite, the other fixture members are new for each test.
 */
#include "config/update_check.h"

#include <gtest/gtest.h>

#include "config/minisign.h"
#include "config/minisign_test_support.h"
#include "config/updater_test_support.h"
#include "runtime/fake_transport.h"
#include "runtime/log.h"

namespace tallyden {
namespace {

using testing::MinisignSigner;
using testing::RecordingInstaller;
using testing::TempDir;

constexpr const char* kEndpoint =
    "https://svc.test/storage/v1/object/public/releases/latest-linux.json";

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Key pairs are generated once for the suite. The folder comes first because both signers keep
  // their key files inside it, and it is removed last.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    signer_ = new MinisignSigner(dir_->path() / "release");
    other_ = new MinisignSigner(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete signer_;
    delete dir_;
  }

  void publish(const std::string& version, const std::string& signature_file) {
    // The manifest carries the Base64 of the package's signature file, which the caller chooses.
    // The manifest itself is signed with signer_ in every case, so a bad package signature does
    // not spoil the manifest's own.
    const std::string manifest = nlohmann::json{{"version", version},
                                                {"url", "https://svc.test/t.tar.gz"},
                                                {"signature", encode_base64(signature_file)}}
                                     .dump();
    const std::string manifest_signature =
        testing::sign_release(*signer_, manifest, "latest-linux.json", version);
    // The manifest and its signature are copied into the handler because it runs after publish()
    // has returned. The package bytes are read from payload_ at the time of the request.
    http_.set_handler(
        [this, manifest, manifest_signature](const HttpRequest& r) -> std::optional<HttpResult> {
          if (r.url == kEndpoint) return HttpResponse{200, {}, manifest};
          if (r.url == manifest_signature_url(kEndpoint)) {
            return HttpResponse{200, {}, manifest_signature};
          }
          return HttpResponse{200, {}, payload_};
        });
  }

  static TempDir* dir_;
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
  ScopedLogCapture log_;
  VirtualLoop loop_;
  // Members are built in declaration order: the transport needs loop_, and updater_ needs the
  // transport, the installer and signer_, so they must stay above it.
  FakeTransport http_{loop_};
  RecordingInstaller installer_;
  Updater updater_{
      http_, {kEndpoint, signer_->public_key_base64(), "1.0.4", {"linux-x86_64"}}, installer_};
  // The release's signature, naming its file and `version`.
  [[nodiscard]] std::string release_signature(const std::string& version) const {
    // The name "t.tar.gz" is the last part of the package address in the manifest that publish()
    // builds.
    return testing::sign_release(*signer_, payload_, "t.tar.gz", version);
  }

  std::string payload_ = "tarball";
};
TempDir* UpdateCheckTest::dir_ = nullptr;
MinisignSigner* UpdateCheckTest::signer_ = nullptr;
MinisignSigner* UpdateCheckTest::other_ = nullptr;

TEST_F(UpdateCheckTest, ChecksOnceFiveSecondsAfterTheFirstShow) {
  // The published version equals the running 1.0.4, so the check completes without finding an
  // update.
  publish("1.0.4", release_signature("1.0.4"));
  UpdateCheck check(loop_, updater_);
  check.start();
  // Stops at 4999 ms; the single millisecond further down reaches the delay exactly and fires the
  // timer.
  loop_.advance(UpdateCheck::kDelay - 1);
  check.start();  // shown again: no second timer
  EXPECT_TRUE(http_.requests().empty());
  loop_.advance(1);
  ASSERT_EQ(http_.requests().size(), 2U);  // the manifest and its signature
  EXPECT_EQ(http_.requests()[0].url, kEndpoint);
  loop_.advance(60'000);
  EXPECT_EQ(http_.requests().size(), 2U);
  EXPECT_TRUE(log_.lines().empty());  // no update: nothing logged
  EXPECT_TRUE(installer_.calls.empty());
}

TEST_F(UpdateCheckTest, InstallsAVerifiedUpdate) {
  publish("1.0.5", release_signature("1.0.5"));
  UpdateCheck check(loop_, updater_);
  check.start();
  loop_.advance(UpdateCheck::kDelay);
  ASSERT_EQ(log_.lines().size(), 1U);
  EXPECT_EQ(log_.lines()[0].level, LogLevel::kInfo);
  EXPECT_EQ(log_.lines()[0].text, "Update available: 1.0.5 (current 1.0.4). Downloading...");
  ASSERT_EQ(installer_.calls.size(), 1U);
  // The installer received the very bytes the transport served.
  EXPECT_EQ(installer_.calls[0].content, payload_);
}

TEST_F(UpdateCheckTest, AnyFailureIsOneLineAndNothingIsInstalled) {
  const struct {
    const char* name;
    std::string version;
    std::string signature;
    std::string expected;
  } cases[] = {
      {"another key", "1.0.5", testing::sign_release(*other_, payload_, "t.tar.gz", "1.0.5"),
       "update check failed: the update's signature is not valid: the signature was made with a "
       "different key"},
      {"bad manifest", "1.0", release_signature("1.0"),
       "update check failed: Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so lines of the case before would otherwise be counted here.
    log_.clear();
    publish(c.version, c.signature);
    // A new object for each case, because start() works once per UpdateCheck.
    UpdateCheck check(loop_, updater_);
    check.start();
    loop_.advance(UpdateCheck::kDelay);
    const auto lines = log_.lines();
    ASSERT_FALSE(lines.empty());
    // run() logs that an update is available before it downloads, so a failure in the download
    // comes as a second line. The last line is therefore compared, and the count is taken only to
    // show that it stays the same.
    EXPECT_EQ(lines.back().level, LogLevel::kError);
    EXPECT_EQ(lines.back().text, c.expected);
    EXPECT_TRUE(installer_.calls.empty());
    loop_.advance(3'600'000);  // no retry
    EXPECT_EQ(log_.lines().size(), lines.size());
  }
}

// A demo build against the local service: plain http and no release key.
// It must not ask, and must not greet every start with an error.
TEST_F(UpdateCheckTest, ABuildWhoseUpdatesCanNeverWorkDoesNotCheckAndSaysSoOnce) {
  // Each case breaks one half of the configuration: the first has a real key with an http address,
  // the second a proper https address. never_works() looks at the address first.
  const struct {
    const char* name;
    std::string endpoint;
    std::string key;
    std::string expected;
  } cases[] = {
      {"plain http", "http://127.0.0.1:54321/storage/v1/object/public/releases/latest-linux.json",
       signer_->public_key_base64(),
       "updates are not checked: its update address is not an https:// address "
       "(http://127.0.0.1:54321/storage/v1/object/public/releases/latest-linux.json)"},
      {"no key", kEndpoint, "",
       "updates are not checked: it has no valid key to verify updates with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Declared before the check so that it is destroyed after it; the check keeps a pointer to the
    // updater.
    Updater updater{http_, {c.endpoint, c.key, "1.0.4", {"linux-x86_64"}}, installer_};
    UpdateCheck check(loop_, updater);
    check.start();
    // Ten times the delay, 50 s, would let a timer fire if start() had set one despite its early
    // return.
    loop_.advance(UpdateCheck::kDelay * 10);
    EXPECT_TRUE(http_.requests().empty());
    ASSERT_EQ(log_.lines().size(), 1U);
    EXPECT_EQ(log_.lines()[0].level, LogLevel::kInfo);
    EXPECT_EQ(log_.lines()[0].text, c.expected);
  }
}

TEST_F(UpdateCheckTest, StoppedBeforeTheDelayNeverChecks) {
  publish("1.0.5", release_signature("1.0.5"));
  {
    // Stopped one millisecond before the delay: the timer is cancelled, and advancing past 5 s
    // sends nothing.
    UpdateCheck check(loop_, updater_);
    check.start();
    loop_.advance(4'999);
    check.stop();
    loop_.advance(10'000);
  }
  {
    // Here stop() is not called by hand; the destructor does it at the end of the block.
    UpdateCheck check(loop_, updater_);
    check.start();
  }  // gone with the view
  loop_.advance(10'000);
  EXPECT_TRUE(http_.requests().empty());

  // Stopped while the manifest is on its way: no download.
  const std::string manifest = nlohmann::json{
      {"version", "1.0.5"},
      {"url", "https://svc.test/t"},
      {"signature", "x"}}.dump();
  // Returning nullopt leaves a request pending until reply_next() answers it, which lets the test
  // stop the check between request and reply.
  http_.set_handler([](const HttpRequest&) -> std::optional<HttpResult> { return std::nullopt; });
  UpdateCheck check(loop_, updater_);
  check.start();
  loop_.advance(UpdateCheck::kDelay);
  ASSERT_EQ(http_.pending().size(), 1U);
  // The timer has already fired, so cancelling it changes nothing. What counts is the cancelled
  // flag in the state shared with the running coroutine, which run() reads again when the
  // updater's answer arrives.
  check.stop();
  http_.reply_next(HttpResponse{200, {}, manifest});
  loop_.run_pending();
  // With this second reply the updater can finish its check and offer 1.0.5. run() then sees the
  // flag and returns before the "Update available" line and the download.
  http_.reply_next(HttpResponse{
      200, {}, testing::sign_release(*signer_, manifest, "latest-linux.json", "1.0.5")});
  loop_.run_pending();
  // A third request would be the package download.
  EXPECT_EQ(http_.requests().size(), 2U);  // the manifest and its signature
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace tallyden
