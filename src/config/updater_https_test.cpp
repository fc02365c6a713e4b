// The updater against a real HTTPS server: certificates made by the openssl
// tool for this run, the manifest and release served by cpp-httplib, requests
// made by the program's own HTTP transport, signatures made by minisign, and
// a release made by tools/release/make-release from this build.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "build_config.h"
#include "config/minisign.h"
#include "config/minisign_test_support.h"
#include "config/updater_linux.h"
#include "config/updater_test_support.h"
#include "runtime/glib_loop.h"
#include "runtime/soup_transport.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TarEntry;
using testing::TempDir;
using testing::write_file;

// The last segment must stay equal to the name that publish() signs into the manifest's trusted
// comment, since check() compares the two.
constexpr const char* kManifestPath = "/storage/v1/object/public/releases/latest-linux.json";

// A CA and a certificate for 127.0.0.1 signed by it.
void make_certificates(const fs::path& dir) {
  const auto in = [&dir](const char* name) { return (dir / name).string(); };
  write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The order counts: the first step makes the CA's key and certificate, the second the server's
  // key and signing request, and the third signs that request with the CA.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       in("ca.key"),
       "-out",
       in("ca.pem"),
       "-days",
       "2",
       "-subj",
       "/CN=Tallyden Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", in("server.key"), "-out", in("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", in("server.csr"), "-CA", in("ca.pem"), "-CAkey",
       in("ca.key"), "-CAcreateserial", "-out", in("server.pem"), "-days", "2", "-extfile",
       in("server.ext")},
  };
  // Stops at the first failing step, because the next one reads its files, and puts the tool's log
  // into the exception.
  for (const auto& step : steps) {
    if (run_program(step, dir / "openssl.log") != 0) {
      throw std::runtime_error("openssl failed: " + testing::read_file(dir / "openssl.log"));
    }
  }
}

// The service's public storage: files by path, everything else 404.
class Storage {
 public:
  // Reads the certificate and key at once, so make_certificates must have run for `dir` before.
  explicit Storage(const fs::path& dir)
      : server_((dir / "server.pem").c_str(), (dir / "server.key").c_str()) {
    // Each connection serves one request and is then closed, so no idle one is left when the
    // destructor stops the server.
    server_.set_keep_alive_max_count(1);
    // Runs on the server's threads while the test thread may call put() or requests(), hence the
    // lock.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      const auto found = files_.find(req.path);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      // Counted after the lookup, so a request for an unknown path, answered 404, does not show up
      // in requests().
      ++requests_[req.path];
      res.status = found->second.status;
      if (res.status != 204) res.set_content(found->second.body, "application/octet-stream");
    });
    // Bound before the thread starts, so the port is known to url() as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Storage() {
    // stop() makes the listening call return, and only then can join() finish. Destroying a thread
    // that was not joined would end the test program.
    server_.stop();
    thread_.join();
  }
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Replaces what was stored under the path, so a test can publish several releases in turn on one
  // server.
  void put(const std::string& path, std::string body, int status = 200) {
    const std::lock_guard lock(mutex_);
    files_[path] = {status, std::move(body)};
  }
  // The manifest with its signature and the release at kRelease.
  void publish(int status, std::string manifest, std::string manifest_signature,
               std::string release) {
    // `status` applies to the manifest alone; the signature and the release are served with 200.
    put(kManifestPath, std::move(manifest), status);
    put(std::string(kManifestPath) + ".minisig", std::move(manifest_signature));
    put(kRelease, std::move(release));
  }
  int requests(const std::string& path) {
    const std::lock_guard lock(mutex_);
    // Inserts a zero for a path that was not requested, which is why this method cannot be const.
    return requests_[path];
  }

  // Fixed whatever version is published; the last segment has to match the file name that
  // publish() signs for the tarball.
  static constexpr const char* kRelease = "/releases/tallyden-1.0.5.tar.gz";

 private:
  struct File {
    int status = 200;
    std::string body;
  };
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Guards `files_` and `requests_`, the two maps that the server's threads share with the test.
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
};

// Gives each test its own server, event loop and installation tree, while the certificates and
// signing keys are made once and shared by the suite. Tests publish a release, run the updater's
// tasks to their end on the loop, then look at the tree and at `started_`.
class UpdaterHttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    make_certificates(dir_->path());
    // `signer_` plays the release key that config() trusts; `other_` is a valid key that the
    // updater does not know.
    signer_ = new testing::MinisignSigner(dir_->path() / "release");
    other_ = new testing::MinisignSigner(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    // The signers were made with paths inside the folder, so they go before it.
    delete other_;
    delete signer_;
    delete dir_;
  }

  UpdaterHttpsTest()
      : context_(g_main_context_new()),
        loop_(context_),
        transport_(loop_, SoupTransport::Options{(dir_->path() / "ca.pem").string()}),
        storage_(dir_->path()) {
    root_ = install_.path() / "tallyden";
    // Lays out what the installer demands of an updatable copy: a version folder holding the
    // program and a link `current` beside it that leads to that folder. Without the link, check()
    // would throw instead of offering an update.
    fs::create_directories(root_ / "tallyden-1.0.4-a");
    running_ = root_ / "tallyden-1.0.4-a" / "tallyden";
    write_file(running_, "1.0.4");
    fs::create_symlink("tallyden-1.0.4-a", root_ / "current");
    // The real start ends the process. Recording the path instead lets install() return and the
    // test go on.
    installer_ = std::make_unique<LinuxTarballInstaller>(
        running_, [this](const fs::path& p) { started_.push_back(p); });
  }
  ~UpdaterHttpsTest() override { g_main_context_unref(context_); }

  void SetUp() override {
    if (!build::kTestHooks) GTEST_SKIP() << "needs a build with test hooks to trust the test CA";
  }

  // Runs `task` on the loop until it ends.
  template <typename T>
  testing::Outcome<T> run(Task<T> task) {
    testing::Outcome<T> out;
    spawn(testing::capture(std::move(task), &out));
    finish(out.done);
    return out;
  }
  // An outcome needs a value type and void is none, so bool stands in for it.
  testing::Outcome<bool> run_void(Task<void> task) {
    testing::Outcome<bool> out;
    spawn(testing::capture_void(std::move(task), &out));
    finish(out.done);
    return out;
  }
  // Must return void because ASSERT_TRUE returns without a value. The poll looks at `done` every 5
  // ms and quits the loop once it is set; the guard quits after 30 seconds, so a task that hangs
  // fails the test rather than blocking it.
  void finish(const bool& done) {
    Timer guard(loop_, 30'000, [this] { loop_.quit(); });
    Timer poll(
        loop_, 5,
        [this, &done] {
          if (done) loop_.quit();
        },
        Timer::kRepeat);
    // A task may already have ended inside spawn(), and then the loop need not run.
    if (!done) loop_.run();
    ASSERT_TRUE(done) << "the updater never finished";
  }

  std::string manifest(const std::string& version, const std::string& signature_file) const {
    // The signature goes in as base64 of the whole signature file, the form that download()
    // decodes. The platform key is the one config() asks for, whatever machine runs the test.
    return nlohmann::json{{"version", version},
                          {"pub_date", "2026-03-05T08:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", storage_.url(Storage::kRelease)},
                              {"signature", encode_base64(signature_file)}}}}}}
        .dump();
  }

  // Publishes `tarball` as `version`, its signature by `signer`, the
  // manifest's by the release key.
  void publish(const std::string& version, const std::string& tarball,
               const testing::MinisignSigner& signer) {
    // Only the tarball's signature comes from `signer`. With a foreign key the manifest still
    // verifies, so check() offers the update and the failure appears in download().
    const std::string text =
        manifest(version, testing::sign_release(signer, tarball, "tallyden-1.0.5.tar.gz", version));
    // Signs the very text that is served, since verification covers the manifest's exact bytes.
    storage_.publish(200, text, testing::sign_release(*signer_, text, "latest-linux.json", version),
                     tarball);
  }

  UpdaterConfig config() const {
    return {storage_.url(kManifestPath), signer_->public_key_base64(), "1.0.4", {"linux-x86_64"}};
  }

  static std::string release() {
    // The program lies at the top of the archive and its content is its version, which a test can
    // read back. The mode matters: the installer refuses a program its owner cannot execute.
    return testing::make_tarball({{TarEntry::kFile, "tallyden", "1.0.5", 0755}});
  }

  static TempDir* dir_;
  static testing::MinisignSigner* signer_;
  static testing::MinisignSigner* other_;
  GMainContext* context_;
  GlibLoop loop_;
  SoupTransport transport_;
  Storage storage_;
  TempDir install_;
  fs::path root_;
  fs::path running_;
  std::vector<fs::path> started_;
  std::unique_ptr<LinuxTarballInstaller> installer_;
};
TempDir* UpdaterHttpsTest::dir_ = nullptr;
testing::MinisignSigner* UpdaterHttpsTest::signer_ = nullptr;
testing::MinisignSigner* UpdaterHttpsTest::other_ = nullptr;

TEST_F(UpdaterHttpsTest, DownloadsVerifiesInstallsAndStartsTheNewVersion) {
  const std::string tarball = release();
  publish("1.0.5", tarball, *signer_);
  Updater updater(transport_, config(), *installer_);
  const auto offered = run(updater.check());
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  EXPECT_EQ((*offered.value)->date, "2026-03-05T08:00:00Z");
  const auto installed = run_void(updater.download_and_install((*offered.value)->rid));
  EXPECT_EQ(installed.error_text(), "");
  // Read through the link, so this proves both the unpacking and the switch.
  EXPECT_EQ(testing::read_file(root_ / "current" / "tallyden"), "1.0.5");
  EXPECT_EQ(started_, (std::vector<fs::path>{root_ / "current" / "tallyden"}));
}

TEST_F(UpdaterHttpsTest, NoUpdateAndRefusedUpdates) {
  Updater updater(transport_, config(), *installer_);
  // A 204 ends the check before a signature is asked for, so empty bodies will do.
  storage_.publish(204, "", "", "");
  auto none = run(updater.check());
  ASSERT_TRUE(none.value) << none.error_text();
  EXPECT_FALSE(none.value->has_value());

  const std::string tarball = release();
  // Validly signed, but equal to the running 1.0.4 and so not newer.
  publish("1.0.4", tarball, *signer_);
  none = run(updater.check());
  ASSERT_TRUE(none.value) << none.error_text();
  EXPECT_FALSE(none.value->has_value());

  publish("1.0.5", tarball, *other_);
  const auto offered = run(updater.check());
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  const auto installed = run_void(updater.download_and_install((*offered.value)->rid));
  EXPECT_EQ(installed.error_text(),
            "the update's signature is not valid: the signature was made with a different key");
  // Neither check fetched the release; the one request is the download that was then refused.
  EXPECT_EQ(storage_.requests(Storage::kRelease), 1);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "tallyden-1.0.4-a");
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdaterHttpsTest, AnUntrustedCertificateFailsTheCheck) {
  storage_.publish(200, manifest("1.0.5", "x"), "", "");
  SoupTransport system_store(loop_);  // trusts only the system's CAs
  Updater updater(system_store, config(), *installer_);
  const auto out = run(updater.check());
  EXPECT_NE(out.error_text(), "");
  EXPECT_FALSE(out.value.has_value());
}

// What tools/release/make-release makes from this build (the tarball, the
// manifest and their signatures), published as is and installed by the real
// installer: the release's layout and signatures are the ones the updater
// accepts, and the download is gone once the new version runs.
TEST_F(UpdaterHttpsTest, InstallsWhatTheReleaseToolMakes) {
  const fs::path build_dir = TALLYDEN_BUILD_DIR;
  // The release is packed from an existing build, as --skip-build below tells the tool not to make
  // one.
  ASSERT_TRUE(fs::exists(build_dir / "src" / "app" / "tallyden"))
      << "build the program (targets tallyden and tallyden_icons) before this test";
  const fs::path out = install_.path() / "out";
  const std::string bucket = "/storage/v1/object/public/releases";
  // Signs with the key that config() trusts and points the download addresses at the test's
  // storage, so the output needs no change before it is published.
  const int made =
      run_program({std::string(TALLYDEN_SOURCE_DIR) + "/tools/release/make-release", "--skip-build",
                   "--update-only", "--build-dir", build_dir.string(), "--minisign-key",
                   signer_->secret_key_file().string(), "--minisign-pubkey",
                   signer_->public_key_file().string(), "--download-base-url", storage_.url(bucket),
                   "--notes", "Test release", "--out", out.string()},
                  install_.path() / "make-release.log");
  ASSERT_EQ(made, 0) << testing::read_file(install_.path() / "make-release.log");
  // Files keep their names, which the addresses in the manifest and the trusted comments refer to.
  for (const auto& entry : fs::directory_iterator(out)) {
    storage_.put(bucket + "/" + entry.path().filename().string(), testing::read_file(entry.path()));
  }
  // Read from the tool's output because it follows the build and cannot be fixed here.
  const std::string version =
      nlohmann::json::parse(testing::read_file(out / "latest-linux.json"))["version"];

  // Downloads go to a folder of the test's own.
  const fs::path downloads = install_.path() / "tmp";
  const testing::ScopedTmpdir tmpdir(downloads);

  UpdaterConfig older = config();
  older.current_version = "0.9.0";  // the build is the release: run as an older version
  // Only the target keys are taken, so the service address has no effect. They follow this build's
  // architecture, unlike the fixed key in config().
  older.targets = linux_updater_config("https://x").targets;
  // The real start never returns, so what it leaves is seen as it starts.
  bool download_gone_at_start = false;
  LinuxTarballInstaller installer(running_, [&](const fs::path& p) {
    started_.push_back(p);
    // The callback runs inside install(), before the updater's own folder object is destroyed. An
    // empty folder at this point therefore shows that the installer discarded the download itself.
    download_gone_at_start = fs::is_empty(downloads);
  });
  Updater updater(transport_, older, installer);
  const auto offered = run(updater.check());
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  EXPECT_EQ((*offered.value)->version, version);
  EXPECT_EQ((*offered.value)->body, "Test release");
  const auto installed = run_void(updater.download_and_install((*offered.value)->rid));
  ASSERT_EQ(installed.error_text(), "");

  const fs::path current = root_ / "current";
  // The installer adds a dash and six random characters to the version, so only the start of the
  // name can be compared.
  EXPECT_TRUE(fs::read_symlink(current).string().starts_with("tallyden-" + version + "-"))
      << fs::read_symlink(current);
  struct stat info {};
  // lstat does not follow links, so a link in the program's place would fail the test for a
  // regular file.
  ASSERT_EQ(::lstat((current / "tallyden").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0);
  // The four bytes that open every ELF file. The literal is split because E is a hex digit and
  // would otherwise be read as part of the \x escape.
  EXPECT_EQ(testing::read_file(current / "tallyden").substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_TRUE(fs::exists(current / "com.tallyden.desktop.desktop"));
  EXPECT_TRUE(fs::is_directory(current / "icons" / "hicolor"));
  EXPECT_EQ(started_, (std::vector<fs::path>{current / "tallyden"}));
  EXPECT_TRUE(download_gone_at_start) << "the download was left behind";
}

}  // namespace
}  // namespace tallyden
