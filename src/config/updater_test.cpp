/*
 * Drives the real Updater through a fake transport, a virtual loop and an installer that records
 * its calls, so that checking, downloading and installing run without a network or a replaced
 * program. Key pairs are made once for the suite, while the loop, transport, installer and payload
 * are fresh in each fixture test. A test usually calls serve() to publish a signed manifest, runs
 * check() to get a handle, then passes that handle to download, install or both. Most expectations
 * compare exact error texts, so rewording an updater message means changing the tables here too.
 * The last test stands apart and looks at the per-platform configuration and the https rule.
 */
#include "config/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "config/minisign.h"
#include "config/minisign_test_support.h"
#include "config/updater_test_support.h"
#include "runtime/fake_transport.h"

namespace tallyden {
namespace {

using nlohmann::json;
using testing::MinisignSigner;
using testing::RecordingInstaller;
using testing::run_task;
using testing::run_void_task;
using testing::TempDir;

constexpr const char* kEndpoint =
    "https://svc.test/storage/v1/object/public/releases/latest-linux.json";
// Must be the address the updater derives from kEndpoint, here the endpoint plus ".minisig";
// otherwise the handler in serve() would answer the signature request with payload_.
constexpr const char* kSignature =
    "https://svc.test/storage/v1/object/public/releases/latest-linux.json.minisig";
// The last path segment, tallyden-1.0.5.tar.gz, is also the file name that a download's trusted
// comment has to carry, so the signatures made below depend on this address.
constexpr const char* kSpecific = "https://svc.test/releases/tallyden-1.0.5.tar.gz";
constexpr const char* kGeneric = "https://svc.test/releases/tallyden-1.0.5-generic.tar.gz";

// Holds what the updater tests share. The updater itself is built inside each test, because it
// keeps the pending handles and some tests need a changed configuration.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since making a key pair runs the minisign program. The temporary
  // folder comes first because both key folders lie inside it.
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

  // The running version is 1.0.4, which the version cases are measured against. The tarball key
  // stands first, so it wins when a manifest has both entries.
  UpdaterConfig config() const {
    return {
        kEndpoint, signer_->public_key_base64(), "1.0.4", {"linux-x86_64-tarball", "linux-x86_64"}};
  }

  // Serves `manifest` at the endpoint, `signature` beside it (by default the
  // release key's, naming the manifest and the version it holds; none when
  // empty) and `payload_` at every other address.
  void serve(const std::string& manifest, int status = 200,
             std::optional<std::string> signature = std::nullopt) {
    // An absent signature and an empty one differ: nullopt asks for a proper signature to be made
    // here, while "" stays empty and makes the handler below answer 404.
    if (!signature) signature = sign_manifest(manifest);
    // The manifest, status and signature are copied into the handler, but payload_ is read through
    // `this` at request time. A test may therefore change payload_ after serve() and the next
    // download delivers the new bytes.
    http_.set_handler(
        [this, manifest, status, signature](const HttpRequest& r) -> std::optional<HttpResult> {
          // `status` applies to the manifest alone; its signature and the download keep their own
          // status codes.
          if (r.url == kEndpoint) return HttpResponse{status, {}, manifest};
          if (r.url == kSignature) {
            if (signature->empty()) return HttpResponse{404, {}, "not found"};
            return HttpResponse{200, {}, *signature};
          }
          return HttpResponse{200, {}, payload_};
        });
  }

  static std::string sign_manifest(const std::string& manifest) {
    // The last argument turns exceptions off, so a body such as "<html>" gives a discarded value
    // instead of throwing. It then fails is_object() below and is signed with the version "none",
    // which lets the malformed cases be served like the others.
    const json parsed = json::parse(manifest, nullptr, false);
    const bool versioned =
        parsed.is_object() && parsed.contains("version") && parsed["version"].is_string();
    return testing::sign_release(*signer_, manifest, "latest-linux.json",
                                 versioned ? parsed["version"].get<std::string>() : "none");
  }

  // `signature` is the download's, in the Base64 form the manifest carries, not the manifest's
  // own. The two entries differ just in their address, so the address fetched later shows which
  // entry was chosen.
  static json manifest_with(const std::string& version, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster sync"},
            {"pub_date", "2026-03-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", kGeneric}, {"signature", signature}}},
              {"linux-x86_64-tarball", {{"url", kSpecific}, {"signature", signature}}}}}};
  }

  testing::Outcome<std::optional<UpdateRecord>> check(Updater& updater) {
    return run_task(loop_, updater.check());
  }

  // Static because SetUpTestSuite and TearDownTestSuite run outside any test object.
  static TempDir* dir_;
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
  // Declared before http_, which is constructed from it; members are initialized in declaration
  // order.
  VirtualLoop loop_;
  FakeTransport http_{loop_};
  // Unlike a platform installer it returns instead of ending the program, so the tests can look at
  // what happens after an install.
  RecordingInstaller installer_;
  std::string payload_ = "release tarball bytes";
};
TempDir* UpdaterTest::dir_ = nullptr;
MinisignSigner* UpdaterTest::signer_ = nullptr;
MinisignSigner* UpdaterTest::other_ = nullptr;

TEST_F(UpdaterTest, ChecksTheManifest) {
  // A check offers an update without judging the download's signature, so any text will do here;
  // verification belongs to the download step.
  const std::string sig = "c2ln";
  json specific_only = manifest_with("1.0.5", sig);
  specific_only["platforms"].erase("linux-x86_64");
  json generic_only = manifest_with("1.0.5", sig);
  generic_only["platforms"].erase("linux-x86_64-tarball");
  json top_level = {{"version", "1.0.5"}, {"url", kGeneric}, {"signature", sig}};
  json windows_only = {
      {"version", "1.0.5"},
      {"platforms", {{"windows-x86_64", {{"url", kGeneric}, {"signature", sig}}}}}};
  // Paired with windows_only: the same missing entry is an error at version 1.0.5 but no error at
  // 0.9.0, because a version that is not newer settles the check before a target is looked up.
  json older_windows_only = windows_only;
  older_windows_only["version"] = "0.9.0";
  json bad_date = manifest_with("1.0.5", sig);
  // Lacks the seconds and the offset, so it fails on its form; the next one has the right form but
  // names a day that February does not have.
  bad_date["pub_date"] = "2026-03-01 10:00";
  json impossible_date = manifest_with("1.0.5", sig);
  impossible_date["pub_date"] = "2026-02-30T10:00:00Z";
  json offset_date = manifest_with("1.0.5", sig);
  offset_date["pub_date"] = "2026-03-01T10:00:00.123456789+01:00";
  json no_date = manifest_with("1.0.5", sig);
  no_date.erase("pub_date");
  no_date.erase("notes");
  json winning_entry_unusable = manifest_with("1.0.5", sig);
  // The tarball entry still wins by its key, and without a url it fails the check. The usable
  // linux-x86_64 entry is not taken as a fallback.
  winning_entry_unusable["platforms"]["linux-x86_64-tarball"].erase("url");
  json http_download = generic_only;
  http_download["platforms"]["linux-x86_64"]["url"] = "http://svc.test/x.tar.gz";

  const std::string invalid(kInvalidReleaseMessage);
  // The version rows follow semantic order against the running 1.0.4: 1.0.4+7 counts as equal
  // because build metadata is ignored, and 1.0.4-rc.1 sorts below it, so neither is offered.
  // 1.0.5-rc.1 sorts above 1.0.4 and is offered although it is a pre-release.
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string url;    // offered download; "" for no update
    std::string error;  // the failure's text, when it fails
  } cases[] = {
      {"same version", manifest_with("1.0.4", sig).dump(), 200, "", ""},
      {"same version, other build", manifest_with("1.0.4+7", sig).dump(), 200, "", ""},
      {"downgrade", manifest_with("1.0.3", sig).dump(), 200, "", ""},
      {"pre-release of the running version", manifest_with("1.0.4-rc.1", sig).dump(), 200, "", ""},
      {"older version without our entry", older_windows_only.dump(), 200, "", ""},
      {"pre-release of a newer version", manifest_with("1.0.5-rc.1", sig).dump(), 200, kSpecific,
       ""},
      {"both keys: the specific one", manifest_with("1.0.5", sig).dump(), 200, kSpecific, ""},
      {"specific key only", specific_only.dump(), 200, kSpecific, ""},
      {"generic key only", generic_only.dump(), 200, kGeneric, ""},
      {"top-level form", top_level.dump(), 200, kGeneric, ""},
      {"offset date with nanoseconds", offset_date.dump(), 200, kSpecific, ""},
      {"no date, no notes", no_date.dump(), 200, kSpecific, ""},
      {"204", "", 204, "", ""},
      {"404", "not found", 404, "", invalid},
      {"500", manifest_with("1.0.5", sig).dump(), 500, "", invalid},
      {"not JSON", "<html>", 200, "", invalid},
      {"JSON array", "[]", 200, "", invalid},
      {"no version", R"({"url":"https://x/y","signature":"c2ln"})", 200, "", invalid},
      {"version not semantic", manifest_with("1.0", sig).dump(), 200, "", invalid},
      {"version a number", R"({"version":105})", 200, "", invalid},
      {"unparsable pub_date", bad_date.dump(), 200, "", invalid},
      {"impossible pub_date", impossible_date.dump(), 200, "", invalid},
      {"no entry for this platform", windows_only.dump(), 200, "", invalid},
      {"winning entry without url", winning_entry_unusable.dump(), 200, "", invalid},
      {"platforms not an object", R"({"version":"1.0.5","platforms":[]})", 200, "", invalid},
      {"plain http download", http_download.dump(), 200, "",
       "the release's download address must be an https:// address: http://svc.test/x.tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new updater for each row keeps handles from carrying over, but http_ is shared and its
    // request list keeps growing, which is why the count further down is relative.
    Updater updater(http_, config(), installer_);
    serve(c.body, c.status);
    const auto out = check(updater);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.error_text(), c.error);
    if (!c.error.empty()) continue;
    ASSERT_TRUE(out.value.has_value());
    // The outer optional says that the check returned normally, the inner one whether it found an
    // update.
    EXPECT_EQ(out.value->has_value(), !c.url.empty());
    if (c.url.empty() || !out.value->has_value()) continue;
    // The offered download is the one that will be fetched.
    const int requests = static_cast<int>(http_.requests().size());
    // These bytes do not match the manifest's signature text, so the install fails and its result
    // is dropped. The request is all that matters here.
    payload_ = "x";
    (void)run_void_task(loop_, updater.download_and_install((*out.value)->rid));
    // Exactly one more request: the download uses the address kept from the check and does not ask
    // for the manifest again.
    ASSERT_EQ(static_cast<int>(http_.requests().size()), requests + 1);
    EXPECT_EQ(http_.requests().back().url, c.url);
  }
}

TEST_F(UpdaterTest, RecordCarriesTheManifest) {
  Updater updater(http_, config(), installer_);
  const json manifest = manifest_with("1.0.5", "c2ln");
  serve(manifest.dump());
  const auto out = check(updater);
  ASSERT_TRUE(out.value && *out.value) << out.error_text();
  const json record = (*out.value)->to_json();
  EXPECT_EQ(record["currentVersion"], "1.0.4");
  EXPECT_EQ(record["version"], "1.0.5");
  EXPECT_EQ(record["date"], "2026-03-01T10:00:00Z");
  EXPECT_EQ(record["body"], "Faster sync");
  EXPECT_EQ(record["rawJson"], manifest);
  EXPECT_TRUE(record["rid"].is_number_integer());
  // The manifest is asked for first, then its signature; nothing of the release itself is fetched
  // by a check.
  ASSERT_EQ(http_.requests().size(), 2U);
  EXPECT_EQ(http_.requests()[0].method, "GET");
  EXPECT_EQ(http_.requests()[1].url, kSignature);

  // A second check hands out a new handle.
  const auto again = check(updater);
  ASSERT_TRUE(again.value && *again.value);
  // Handles differ even when both checks offer the same version, so a handle names one check's
  // offer and not a version.
  EXPECT_NE((*again.value)->rid, (*out.value)->rid);
}

TEST_F(UpdaterTest, RefusesWhatItCannotTrust) {
  // A valid manifest is on offer, so the refusals below can come from nothing but the changed
  // configuration.
  serve(manifest_with("1.0.5", "c2ln").dump());
  {
    UpdaterConfig plain = config();
    plain.endpoint = "http://svc.test/storage/v1/object/public/releases/latest-linux.json";
    Updater updater(http_, plain, installer_);
    EXPECT_EQ(check(updater).error_text(),
              "the update endpoint must be an https:// address: " + plain.endpoint);
  }
  {
    UpdaterConfig keyless = config();
    keyless.public_key = "";
    Updater updater(http_, keyless, installer_);
    EXPECT_EQ(check(updater).error_text(), "no update public key is configured in this build");
  }
  EXPECT_TRUE(http_.requests().empty());  // neither asked the network

  // Takes over from the handler set by serve(). The transport's error name and message must reach
  // the caller joined as "name: message".
  http_.always(TransportError{"NetworkError", "Could not resolve host: svc.test"});
  Updater updater(http_, config(), installer_);
  EXPECT_EQ(check(updater).error_text(), "NetworkError: Could not resolve host: svc.test");
}

TEST_F(UpdaterTest, TheManifestMustBeSignedForItsNameAndVersion) {
  const std::string manifest = manifest_with("1.0.5", "c2ln").dump();
  const std::string older = manifest_with("1.0.3", "c2ln").dump();
  const std::string good = testing::sign_release(*signer_, manifest, "latest-linux.json", "1.0.5");
  const std::string invalid = "the release manifest's signature is not valid: ";
  // The row with the older manifest's signature expects "does not match the file" although its
  // version differs as well: the signed bytes are judged before the trusted comment. The oversized
  // row starts with a valid signature and adds 5000 newlines, so its size alone is the reason for
  // refusal.
  const struct {
    const char* name;
    std::string signature;  // served beside the manifest; "" for none
    std::string error;
  } cases[] = {
      {"signed for this manifest", good, ""},
      {"not signed", "", "the release manifest's signature request failed with status: 404"},
      {"signed by another key",
       testing::sign_release(*other_, manifest, "latest-linux.json", "1.0.5"),
       invalid + "the signature was made with a different key"},
      {"an older manifest's signature",
       testing::sign_release(*signer_, older, "latest-linux.json", "1.0.3"),
       invalid + "the signature does not match the file"},
      {"the other platform's manifest",
       testing::sign_release(*signer_, manifest, "latest-windows.json", "1.0.5"),
       invalid + "the signature was made for latest-windows.json, not for latest-linux.json"},
      {"another version named",
       testing::sign_release(*signer_, manifest, "latest-linux.json", "1.0.6"),
       invalid + "the signature was made for version 1.0.6, not for 1.0.5"},
      {"no file and version named", signer_->sign(manifest),
       invalid + "the signature does not name a release file and version"},
      {"not a signature", "<html>gone</html>",
       invalid + "the signature is not a minisign signature file"},
      {"oversized", good + std::string(5000, '\n'), invalid + "it is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater(http_, config(), installer_);
    // An empty string still counts as a given signature, so the "not signed" row gets the 404 and
    // not a signature made by default.
    serve(manifest, 200, c.signature);
    const auto out = check(updater);
    EXPECT_EQ(out.error_text(), c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(out.value && out.value->has_value());
    }
  }
}

TEST_F(UpdaterTest, TheDownloadsSignatureMustNameThisFileAndVersion) {
  payload_ = "release tarball bytes";
  const std::string invalid = "the update's signature is not valid: ";
  // The expected comment is built from the last segment of kSpecific and the manifest's version:
  // "tallyden-1.0.5.tar.gz 1.0.5". A third word is refused as well, so the comment has to match in
  // full.
  const struct {
    const char* name;
    std::string trusted_comment;
    std::string error;
  } cases[] = {
      {"this file and version", "tallyden-1.0.5.tar.gz 1.0.5", ""},
      {"another file", "Tallyden_1.0.5_x64-setup.exe 1.0.5",
       invalid + "the signature was made for Tallyden_1.0.5_x64-setup.exe, not for "
                 "tallyden-1.0.5.tar.gz"},
      {"an older release", "tallyden-1.0.5.tar.gz 1.0.3",
       invalid + "the signature was made for version 1.0.3, not for 1.0.5"},
      {"the running version", "tallyden-1.0.5.tar.gz 1.0.4",
       invalid + "the signature was made for version 1.0.4, not for 1.0.5"},
      {"minisign's own comment", "",
       invalid + "the signature does not name a release file and version"},
      {"more than a file and version", "tallyden-1.0.5.tar.gz 1.0.5 final",
       invalid + "the signature does not name a release file and version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // installer_ outlives the rows, so an install recorded by an earlier row would upset the count
    // at the end.
    installer_.calls.clear();
    Updater updater(http_, config(), installer_);
    // Signed with the release key over the very bytes that are served, which leaves the trusted
    // comment as the one thing that varies.
    const std::string signature =
        signer_->sign(payload_, testing::SignatureKind::kPrehashed, c.trusted_comment);
    serve(manifest_with("1.0.5", encode_base64(signature)).dump());
    const auto offered = check(updater);
    ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
    EXPECT_EQ(
        run_void_task(loop_, updater.download_and_install((*offered.value)->rid)).error_text(),
        c.error);
    EXPECT_EQ(installer_.calls.size(), c.error.empty() ? 1U : 0U);
  }
}

TEST_F(UpdaterTest, AnInstallationThatCannotUpdateFailsTheCheck) {
  // The refusal stays set for both checks. The first shows that check() asks the installer before
  // it offers anything; the second, at the running version 1.0.4, never gets that far.
  installer_.refusal = "Tallyden's install folder /usr/lib is not writable by this user";
  Updater updater(http_, config(), installer_);
  serve(manifest_with("1.0.5", "c2ln").dump());
  EXPECT_EQ(check(updater).error_text(), installer_.refusal);
  // No newer version: nothing to refuse.
  serve(manifest_with("1.0.4", "c2ln").dump());
  EXPECT_EQ(check(updater).error_text(), "");
}

TEST_F(UpdaterTest, InstallsOnlyAVerifiedDownloadFromAPrivateFolder) {
  // The explicit length of 18 keeps the zero byte and what follows it; without it the string would
  // end at " release ". A download must pass through as raw bytes, not as text.
  payload_ = std::string("\x1f\x8b release \0 bytes", 18);
  const std::string good =
      testing::sign_release(*signer_, payload_, "tallyden-1.0.5.tar.gz", "1.0.5");
  std::string tampered_comment = good;
  // The searched text is 18 characters long, counting its newline, so the edit begins at the
  // comment's first character. "tallyden-1.0.5.tar.gz 1.0.5" becomes "RELEASEn-1.0.5.tar.gz 1.0.5"
  // and the rest of the signature file stays as it was.
  tampered_comment.replace(good.find("\ntrusted comment: ") + 18, 7, "RELEASE");
  // Takes the second line of the signature file, without its newlines. With newlines at 10 and 40,
  // for example, it starts at 11 and is 40 - 10 - 1 = 29 characters long.
  const std::string sig_line =
      good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1);
  std::string wrong_id_raw = decode_base64(sig_line);
  // In minisign's format two algorithm bytes come first and the eight bytes of the key id follow,
  // so index 3 falls inside the id. One flipped bit changes the id and leaves the signature bytes
  // alone.
  wrong_id_raw[3] = static_cast<char>(wrong_id_raw[3] ^ 0x40);
  std::string wrong_id = good;
  // The decoded length is unchanged, so the new Base64 line is as long as the old one and fits in
  // its place.
  wrong_id.replace(wrong_id.find(sig_line), sig_line.size(), encode_base64(wrong_id_raw));

  const struct {
    const char* name;
    std::string signature;  // as the manifest carries it
    std::string served;     // what the download delivers
    int status;
  } failures[] = {
      {"another key's signature", encode_base64(other_->sign(payload_)), payload_, 200},
      {"tampered file", encode_base64(good), payload_ + "!", 200},
      {"truncated signature", encode_base64(good).substr(0, 80), payload_, 200},
      {"signature not Base64", "%%%" + encode_base64(good), payload_, 200},
      {"wrong key id", encode_base64(wrong_id), payload_, 200},
      {"tampered trusted comment", encode_base64(tampered_comment), payload_, 200},
      {"download fails", encode_base64(good), "gone", 404},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    Updater updater(http_, config(), installer_);
    serve(manifest_with("1.0.5", f.signature).dump());
    const auto offered = check(updater);
    ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
    // Replaced after the check, so the manifest is accepted as usual and the altered answer
    // reaches the download alone. `f` is held by reference, which works because the array outlives
    // every request made in the loop.
    http_.set_handler([&f](const HttpRequest&) -> std::optional<HttpResult> {
      return HttpResponse{f.status, {}, f.served};
    });
    const auto installed =
        run_void_task(loop_, updater.download_and_install((*offered.value)->rid));
    // Any error will do, as this table does not pin the wording; what matters is that the
    // installer was never called.
    EXPECT_NE(installed.error_text(), "");
    EXPECT_TRUE(installer_.calls.empty());
  }

  Updater updater(http_, config(), installer_);
  serve(manifest_with("1.0.5", encode_base64(good)).dump());
  const auto offered = check(updater);
  ASSERT_TRUE(offered.value && *offered.value);
  // An unknown handle fails without disturbing the real one, which installs on the next line.
  EXPECT_EQ(run_void_task(loop_, updater.download_and_install(999)).error_text(),
            "no pending update with this handle");
  const auto installed = run_void_task(loop_, updater.download_and_install((*offered.value)->rid));
  EXPECT_EQ(installed.error_text(), "");
  ASSERT_EQ(installer_.calls.size(), 1U);
  const auto& call = installer_.calls[0];
  // The content and modes were recorded during the install call; they could not be read now,
  // because the folder has been removed by this point.
  EXPECT_EQ(call.content, payload_);
  // The file on disk takes its name from the last segment of the download address.
  EXPECT_EQ(call.file.filename(), "tallyden-1.0.5.tar.gz");
  EXPECT_EQ(call.folder_mode, 0700U);
  EXPECT_EQ(call.file_mode, 0600U);  // never executable
  EXPECT_EQ(call.update.version, "1.0.5");
  EXPECT_EQ(call.update.target.key, "linux-x86_64-tarball");
  // The private folder goes away once the installer is done with it.
  EXPECT_FALSE(std::filesystem::exists(call.file.parent_path()));
  // A handle is used once.
  EXPECT_NE(run_void_task(loop_, updater.download_and_install((*offered.value)->rid)).error_text(),
            "");
}

// A setup program runs from its download's folder after the program ended,
// and a crash can leave one: the next check removes such folders once they
// are old, and nothing else.
TEST_F(UpdaterTest, ACheckRemovesDownloadFoldersLeftBehind) {
  namespace fs = std::filesystem;
  const fs::path temp = dir_->path() / "tmp";
  // Points the temporary folder at `temp` until the test ends, so that the cleanup sees just the
  // entries made here.
  const testing::ScopedTmpdir tmpdir(temp);
  const auto folder = [&temp](const std::string& name, std::chrono::minutes age) {
    // The inner folder has to exist before the time is set, because creating an entry updates its
    // parent's modification time and would make the folder look new.
    fs::create_directories(temp / name / "inside");
    fs::last_write_time(temp / name, fs::file_time_type::clock::now() - age);
  };
  // Eleven minutes is old enough to be removed and one minute is not. The limit lies somewhere
  // between them; the test does not fix it more closely.
  folder("tallyden-update-old", std::chrono::minutes(11));
  folder("tallyden-update-recent", std::chrono::minutes(1));  // another copy's, in use
  // Older than the others but without the prefix, so age alone must not be enough for removal.
  folder("other-old", std::chrono::minutes(60));
  // Has the prefix and leads to an old folder, but is a link. The cleanup must neither remove it
  // nor follow it, hence the later look at other-old/inside.
  fs::create_symlink(temp / "other-old", temp / "tallyden-update-link");

  payload_ = "release tarball bytes";
  Updater updater(http_, config(), installer_);
  serve(manifest_with("1.0.5", encode_base64(testing::sign_release(
                                   *signer_, payload_, "tallyden-1.0.5.tar.gz", "1.0.5")))
            .dump());
  // No download is started, so whatever is gone afterwards was removed by the check itself.
  const auto offered = check(updater);
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other-old", "tallyden-update-link",
                                            "tallyden-update-recent"}));
  EXPECT_TRUE(fs::exists(temp / "other-old" / "inside"));
}

TEST_F(UpdaterTest, DownloadKeepsOnlyAVerifiedFileForALaterInstall) {
  payload_ = "release tarball bytes";
  Updater updater(http_, config(), installer_);
  serve(manifest_with("1.0.5", encode_base64(testing::sign_release(
                                   *signer_, payload_, "tallyden-1.0.5.tar.gz", "1.0.5")))
            .dump());
  const auto offered = check(updater);
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  const int rid = (*offered.value)->rid;

  // Installing too early fails but keeps the handle, since the download on the next line still
  // accepts it.
  EXPECT_EQ(run_void_task(loop_, updater.install(rid)).error_text(),
            "the update has not been downloaded yet");
  EXPECT_EQ(run_void_task(loop_, updater.download(rid)).error_text(), "");
  EXPECT_TRUE(installer_.calls.empty()) << "download alone installs nothing";
  const std::size_t requests = http_.requests().size();
  EXPECT_EQ(run_void_task(loop_, updater.install(rid)).error_text(), "");
  EXPECT_EQ(http_.requests().size(), requests) << "install uses the download";
  ASSERT_EQ(installer_.calls.size(), 1U);
  EXPECT_EQ(installer_.calls[0].content, payload_);
  // A successful install uses the handle up, so the text changes from "not been downloaded yet" to
  // "no pending update".
  EXPECT_EQ(run_void_task(loop_, updater.install(rid)).error_text(),
            "no pending update with this handle");

  // A download that fails verification leaves nothing to install.
  Updater other(http_, config(), installer_);
  // The manifest itself is signed with the release key by serve(), so the check passes. Just the
  // download's signature comes from the other key, and it is found out in download().
  serve(manifest_with("1.0.5", encode_base64(testing::sign_release(
                                   *other_, payload_, "tallyden-1.0.5.tar.gz", "1.0.5")))
            .dump());
  const auto forged = check(other);
  ASSERT_TRUE(forged.value && *forged.value) << forged.error_text();
  const int forged_rid = (*forged.value)->rid;
  EXPECT_NE(run_void_task(loop_, other.download(forged_rid))
                .error_text()
                .find("the update's signature is not valid"),
            std::string::npos);
  // The failed download left the handle pending but without verified bytes, so install gives the
  // same answer as if download had never run.
  EXPECT_EQ(run_void_task(loop_, other.install(forged_rid)).error_text(),
            "the update has not been downloaded yet");
  // Still the one call from the first half of the test.
  EXPECT_EQ(installer_.calls.size(), 1U);
}

TEST(UpdaterConfig, EndpointsAndTargetsOfEachPlatform) {
  // Given with a trailing slash, while the Linux address below has none; both must lead to a
  // single slash before "storage".
  const UpdaterConfig windows = windows_updater_config("https://abc.supabase.test/");
  EXPECT_EQ(windows.endpoint,
            "https://abc.supabase.test/storage/v1/object/public/releases/latest-windows.json");
  EXPECT_EQ(windows.targets, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(windows.current_version, "1.0.4");
  const UpdaterConfig linux_config = linux_updater_config("https://abc.supabase.test");
  EXPECT_EQ(linux_config.endpoint,
            "https://abc.supabase.test/storage/v1/object/public/releases/latest-linux.json");
  ASSERT_EQ(linux_config.targets.size(), 2U);
  // Compares the two keys with each other, so no architecture is named: the specific key comes
  // first and is the generic one plus "-tarball".
  EXPECT_EQ(linux_config.targets[0], linux_config.targets[1] + "-tarball");
  EXPECT_TRUE(is_https_url("HTTPS://x"));
  // The scheme alone is not an address; something has to follow it. A leading space is refused
  // too, as the text is not trimmed.
  EXPECT_FALSE(is_https_url("https://"));
  EXPECT_FALSE(is_https_url("http://x"));
  EXPECT_FALSE(is_https_url(" https://x"));
}

}  // namespace
}  // namespace tallyden
