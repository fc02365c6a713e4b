// The updater against a real HTTPS server: certificates made by the openssl
// tool for this run, the manifest and release served by cpp-httplib, requests
// made by the program's own HTTP transport, signatures made by minisign.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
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

constexpr const char* kManifestPath = "/storage/v1/object/public/releases/latest-linux.json";

// A CA and a certificate for 127.0.0.1 signed by it.
void make_certificates(const fs::path& dir) {
  const auto in = [&dir](const char* name) { return (dir / name).string(); };
  write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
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
  for (const auto& step : steps) {
    if (run_program(step, dir / "openssl.log") != 0) {
      throw std::runtime_error("openssl failed: " + testing::read_file(dir / "openssl.log"));
    }
  }
}

class Storage {
 public:
  explicit Storage(const fs::path& dir)
      : server_((dir / "server.pem").c_str(), (dir / "server.key").c_str()) {
    server_.set_keep_alive_max_count(1);
    server_.Get(kManifestPath, [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      if (manifest_status_ != 204) res.set_content(manifest_, "application/json");
    });
    server_.Get("/releases/tallyden-1.0.5.tar.gz",
                [this](const httplib::Request&, httplib::Response& res) {
                  const std::lock_guard lock(mutex_);
                  ++downloads_;
                  res.set_content(release_, "application/gzip");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Storage() {
    server_.stop();
    thread_.join();
  }
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  void publish(int status, std::string manifest, std::string release) {
    const std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = std::move(manifest);
    release_ = std::move(release);
  }
  int downloads() {
    const std::lock_guard lock(mutex_);
    return downloads_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  int manifest_status_ = 204;
  std::string manifest_;
  std::string release_;
  int downloads_ = 0;
};

class UpdaterHttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    make_certificates(dir_->path());
    signer_ = new testing::MinisignSigner(dir_->path() / "release");
    other_ = new testing::MinisignSigner(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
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
    fs::create_directories(root_ / "tallyden-1.0.4-a");
    running_ = root_ / "tallyden-1.0.4-a" / "tallyden";
    write_file(running_, "1.0.4");
    fs::create_symlink("tallyden-1.0.4-a", root_ / "current");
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
  testing::Outcome<bool> run_void(Task<void> task) {
    testing::Outcome<bool> out;
    spawn(testing::capture_void(std::move(task), &out));
    finish(out.done);
    return out;
  }
  void finish(const bool& done) {
    Timer guard(loop_, 30'000, [this] { loop_.quit(); });
    Timer poll(
        loop_, 5,
        [this, &done] {
          if (done) loop_.quit();
        },
        Timer::kRepeat);
    if (!done) loop_.run();
    ASSERT_TRUE(done) << "the updater never finished";
  }

  std::string manifest(const std::string& version, const std::string& signature_file) const {
    return nlohmann::json{{"version", version},
                          {"pub_date", "2026-03-05T08:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", storage_.url("/releases/tallyden-1.0.5.tar.gz")},
                              {"signature", encode_base64(signature_file)}}}}}}
        .dump();
  }

  UpdaterConfig config() const {
    return {storage_.url(kManifestPath), signer_->public_key_base64(), "1.0.4", {"linux-x86_64"}};
  }

  static std::string release() {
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
  storage_.publish(200, manifest("1.0.5", signer_->sign(tarball)), tarball);
  Updater updater(transport_, config(), *installer_);
  const auto offered = run(updater.check());
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  EXPECT_EQ((*offered.value)->date, "2026-03-05T08:00:00Z");
  const auto installed = run_void(updater.download_and_install((*offered.value)->rid));
  EXPECT_EQ(installed.error_text(), "");
  EXPECT_EQ(testing::read_file(root_ / "current" / "tallyden"), "1.0.5");
  EXPECT_EQ(started_, (std::vector<fs::path>{root_ / "current" / "tallyden"}));
}

TEST_F(UpdaterHttpsTest, NoUpdateAndRefusedUpdates) {
  Updater updater(transport_, config(), *installer_);
  storage_.publish(204, "", "");
  auto none = run(updater.check());
  ASSERT_TRUE(none.value) << none.error_text();
  EXPECT_FALSE(none.value->has_value());

  const std::string tarball = release();
  storage_.publish(200, manifest("1.0.4", signer_->sign(tarball)), tarball);
  none = run(updater.check());
  ASSERT_TRUE(none.value) << none.error_text();
  EXPECT_FALSE(none.value->has_value());

  storage_.publish(200, manifest("1.0.5", other_->sign(tarball)), tarball);
  const auto offered = run(updater.check());
  ASSERT_TRUE(offered.value && *offered.value) << offered.error_text();
  const auto installed = run_void(updater.download_and_install((*offered.value)->rid));
  EXPECT_EQ(installed.error_text(),
            "the update's signature is not valid: the signature was made with a different key");
  EXPECT_EQ(storage_.downloads(), 1);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "tallyden-1.0.4-a");
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdaterHttpsTest, AnUntrustedCertificateFailsTheCheck) {
  storage_.publish(200, manifest("1.0.5", "x"), "");
  SoupTransport system_store(loop_);  // trusts only the system's CAs
  Updater updater(system_store, config(), *installer_);
  const auto out = run(updater.check());
  EXPECT_NE(out.error_text(), "");
  EXPECT_FALSE(out.value.has_value());
}

}  // namespace
}  // namespace tallyden
