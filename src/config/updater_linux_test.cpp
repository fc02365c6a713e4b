/*
 * Drives the Linux installer end to end in temporary folders: a fake transport serves a signed
 * manifest and tarball, the updater checks, downloads and installs, and the tests then read the
 * links, folders and recorded starts left on disk. The fixture owns the tree, the signing key and
 * the loop, and update_to takes one whole update through them, returning the error text, or an
 * empty string on success. Unpacking limits, launch paths and the real start are exercised by
 * direct calls. Since the real start ends its process, updates get a recorder instead, and the
 * test of a successful start runs in a forked child.
 */
#include "config/updater_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/minisign.h"
#include "config/minisign_test_support.h"
#include "config/updater_test_support.h"
#include "runtime/fake_transport.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TarEntry;
using testing::TempDir;
using testing::write_file;

constexpr const char* kEndpoint =
    "https://svc.test/storage/v1/object/public/releases/latest-linux.json";

// A per-user installation of 1.0.4 in a temporary folder.
class LinuxInstallTest : public ::testing::Test {
 protected:
  // Downloads land in downloads_, where the test sees whether they are
  // cleaned up.
  LinuxInstallTest()
      : signer_(dir_.path() / "keys"), downloads_(dir_.path() / "tmp"), tmpdir_(downloads_) {
    root_ = dir_.path() / "install";
    fs::create_directories(root_ / "tallyden-1.0.4-initial");
    running_ = root_ / "tallyden-1.0.4-initial" / "tallyden";
    write_file(running_, "old program");
    fs::permissions(running_, fs::perms(0755));
    // The target is a bare folder name, so it resolves against root_ wherever the test runs. The
    // refusal tests compare the link with this exact text.
    fs::create_symlink("tallyden-1.0.4-initial", root_ / "current");
  }

  // An archive with the program at its own top and every name prefixed by "./". notes.txt carries
  // 06666 so that mode filtering has something to remove: without the set-id bits (06000) and
  // group/other write (0022), 0644 remains. The link names a file in its own folder, so it stays
  // inside the tree.
  static std::string release(const std::string& program = "new program") {
    return testing::make_tarball({{TarEntry::kFolder, "./", "", 0755},
                                  {TarEntry::kFile, "./tallyden", program, 0755},
                                  {TarEntry::kFolder, "./share", "", 0755},
                                  {TarEntry::kFile, "./share/notes.txt", "hello", 06666},
                                  {TarEntry::kSymlink, "./share/readme", "notes.txt", 0777}});
  }

  // Offers `tarball` as 1.0.5 and runs check and download_and_install.
  std::string update_to(const std::string& tarball, const fs::path& executable) {
    // The real start never returns: what the download left is seen as it starts.
    LinuxTarballInstaller installer(executable, [this](const fs::path& p) {
      started_.push_back(p);
      // Overwritten at each start and left alone when nothing starts, so an empty list means a
      // clean folder only together with a recorded start. Refusal tests call leftover_downloads()
      // themselves.
      downloads_at_start_ = leftover_downloads();
    });
    // The file name and version signed here agree with the last part of the url and the version in
    // the manifest below.
    const std::string signature =
        testing::sign_release(signer_, tarball, "tallyden-1.0.5.tar.gz", "1.0.5");
    // Without a "platforms" member, select_release_target reads url and signature from the top
    // level, whatever target keys the updater was given. The text is dumped once because the
    // signature covers exactly the bytes that are served.
    const std::string manifest = nlohmann::json{
        {"version", "1.0.5"},
        {"url", "https://svc.test/tallyden-1.0.5.tar.gz"},
        {"signature",
         encode_base64(signature)}}.dump();
    const std::string manifest_signature =
        testing::sign_release(signer_, manifest, "latest-linux.json", "1.0.5");
    // The strings are captured by value because http_ keeps the handler after this call returns.
    // Any url other than the manifest and its signature is answered with the tarball.
    http_.set_handler(
        [manifest, manifest_signature, tarball](const HttpRequest& r) -> std::optional<HttpResult> {
          if (r.url == kEndpoint) return HttpResponse{200, {}, manifest};
          if (r.url == manifest_signature_url(kEndpoint)) {
            return HttpResponse{200, {}, manifest_signature};
          }
          return HttpResponse{200, {}, tarball};
        });
    // The running version is given as 1.0.4 on every call, so 1.0.5 is offered again even when
    // `executable` already sits in a 1.0.5 folder.
    Updater updater(http_, {kEndpoint, signer_.public_key_base64(), "1.0.4", {"linux-x86_64"}},
                    installer);
    const auto offered = testing::run_task(loop_, updater.check());
    if (offered.error) return offered.error_text();
    // A text of its own, so that a test expecting "" cannot pass when no installation was
    // attempted.
    if (!offered.value || !*offered.value) return "no update offered";
    return testing::run_void_task(loop_, updater.download_and_install((*offered.value)->rid))
        .error_text();
  }

  [[nodiscard]] std::vector<std::string> root_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
    // directory_iterator promises no order, so names are sorted to compare with fixed lists.
    // `current` is listed as an entry of its own, and its target's contents are not.
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the updater left in the temporary folder.
  [[nodiscard]] std::vector<std::string> leftover_downloads() const {
    // Left unsorted, as the tests only compare it with an empty list.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads_)) names.push_back(e.path().filename());
    return names;
  }

  // Members are built in this order and destroyed in reverse: dir_ comes first because the key
  // folder, downloads_ and root_ lie in it, downloads_ precedes the tmpdir_ made from it, and
  // loop_ precedes the transport that refers to it.
  TempDir dir_;
  testing::MinisignSigner signer_;
  fs::path downloads_;
  testing::ScopedTmpdir tmpdir_;
  fs::path root_;
  fs::path running_;
  VirtualLoop loop_;
  FakeTransport http_{loop_};
  std::vector<fs::path> started_;
  std::vector<std::string> downloads_at_start_;
};

// libarchive is opened when the first release is unpacked; every function
// the unpacking calls must be found by name in it.
TEST(LinuxInstall, TheArchiveLibraryLoadsWhenAsked) {
  EXPECT_NO_THROW(load_archive_library());
}

TEST_F(LinuxInstallTest, UnpacksBesideSwitchesAndStartsTheNewVersion) {
  ASSERT_EQ(update_to(release(), running_), "");
  // current now names a fresh folder; the running one is untouched.
  const fs::path target = fs::read_symlink(root_ / "current");
  EXPECT_TRUE(target.is_relative());
  // The trailing hyphen matters: the folder name is the version plus a suffix, which lets the same
  // version be installed twice side by side.
  EXPECT_TRUE(target.string().starts_with("tallyden-1.0.5-")) << target;
  EXPECT_EQ(read_file(root_ / "current" / "tallyden"), "new program");
  EXPECT_EQ(read_file(running_), "old program");
  EXPECT_EQ(read_file(root_ / "current" / "share" / "readme"), "hello");
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "current" / "share" / "notes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777U, 0644U);  // set-id bits and group/other write dropped
  ASSERT_EQ(::stat((root_ / target).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777U, 0755U);
  // The program is started through the link and not through the version folder's own name.
  EXPECT_EQ(started_, (std::vector<fs::path>{root_ / "current" / "tallyden"}));
  EXPECT_EQ(root_entries(),
            (std::vector<std::string>{"current", "tallyden-1.0.4-initial", target.string()}));
  // The download was removed before the new version started.
  EXPECT_EQ(downloads_at_start_, std::vector<std::string>{});

  // The next update, run from 1.0.5, removes 1.0.4 but keeps the running 1.0.5.
  started_.clear();
  // The path names the version folder itself, as /proc/self/exe does once the kernel has resolved
  // the link.
  ASSERT_EQ(update_to(release("newer program"), root_ / target / "tallyden"), "");
  const fs::path newest = fs::read_symlink(root_ / "current");
  // Both folders hold version 1.0.5, so only their suffixes tell them apart.
  EXPECT_NE(newest, target);
  EXPECT_EQ(read_file(root_ / "current" / "tallyden"), "newer program");
  std::vector<std::string> expected = {"current", target.string(), newest.string()};
  // The order of the two suffixes is not known beforehand, so the expected names are sorted like
  // root_entries().
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(root_entries(), expected);
}

TEST_F(LinuxInstallTest, InstallsTheVersionFolderOfARelease) {
  // The layout the release tooling publishes: one version folder.
  const std::string tarball =
      testing::make_tarball({{TarEntry::kFolder, "tallyden-1.0.5/", "", 0755},
                             {TarEntry::kFile, "tallyden-1.0.5/tallyden", "new program", 0755},
                             {TarEntry::kFolder, "tallyden-1.0.5/icons", "", 0755},
                             {TarEntry::kFile, "tallyden-1.0.5/icons/app.svg", "<svg/>", 0644},
                             {TarEntry::kSymlink, "tallyden-1.0.5/app.svg", "icons/app.svg"}});
  ASSERT_EQ(update_to(tarball, running_), "");
  const fs::path target = fs::read_symlink(root_ / "current");
  EXPECT_TRUE(target.string().starts_with("tallyden-1.0.5-")) << target;
  EXPECT_EQ(read_file(root_ / "current" / "tallyden"), "new program");
  EXPECT_EQ(read_file(root_ / "current" / "app.svg"), "<svg/>");
  // The version folder itself was moved into place; it is not nested inside the new one.
  EXPECT_FALSE(fs::exists(root_ / "current" / "tallyden-1.0.5"));
  EXPECT_EQ(started_, (std::vector<fs::path>{root_ / "current" / "tallyden"}));
  EXPECT_EQ(root_entries(),
            (std::vector<std::string>{"current", "tallyden-1.0.4-initial", target.string()}));
  EXPECT_EQ(downloads_at_start_, std::vector<std::string>{});
}

TEST_F(LinuxInstallTest, RefusesUnsafeOrIncompleteReleases) {
  // Cases about a bad entry also include an executable `tallyden`, so a missing program is not
  // what gets them refused. In "write through a link", `bin` points at ".", so following it would
  // put bin/tallyden at the top, where it would look like a proper program.
  const struct {
    const char* name;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"parent path",
       {{TarEntry::kFile, "tallyden", "x", 0755}, {TarEntry::kFile, "../evil", "x"}}},
      {"absolute path",
       {{TarEntry::kFile, "tallyden", "x", 0755}, {TarEntry::kFile, "/tmp/evil", "x"}}},
      {"link out of the tree",
       {{TarEntry::kSymlink, "lib", "/etc"}, {TarEntry::kFile, "tallyden", "x", 0755}}},
      {"relative link out",
       {{TarEntry::kSymlink, "lib", "../../x"}, {TarEntry::kFile, "tallyden", "x", 0755}}},
      {"write through a link",
       {{TarEntry::kSymlink, "bin", "."}, {TarEntry::kFile, "bin/tallyden", "x", 0755}}},
      {"hard link",
       {{TarEntry::kFile, "tallyden", "x", 0755}, {TarEntry::kHardlink, "copy", "tallyden"}}},
      {"device-like entry",
       {{TarEntry::kFile, "tallyden", "x", 0755}, {TarEntry::kFifo, "pipe", ""}}},
      {"no program", {{TarEntry::kFile, "other", "x", 0755}}},
      {"program not executable", {{TarEntry::kFile, "tallyden", "x", 0644}}},
      {"program is a link",
       {{TarEntry::kFile, "real", "x", 0755}, {TarEntry::kSymlink, "tallyden", "real"}}},
      // Inside the archive, but out of the version folder once it is lifted out.
      {"link out of the version folder",
       {{TarEntry::kFile, "tallyden-1.0.5/tallyden", "x", 0755},
        {TarEntry::kSymlink, "tallyden-1.0.5/up", "../tallyden-1.0.4-initial"}}},
      {"two folders, neither with the program",
       {{TarEntry::kFile, "a/tallyden", "x", 0755}, {TarEntry::kFile, "b/tallyden", "x", 0755}}},
      {"program one folder too deep",
       {{TarEntry::kFile, "tallyden-1.0.5/bin/tallyden", "x", 0755}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(update_to(testing::make_tarball(c.entries), running_), "");
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "tallyden-1.0.4-initial");
    // All cases share one root, so a half-unpacked folder left by one of them would show up here.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"current", "tallyden-1.0.4-initial"}));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(leftover_downloads(), std::vector<std::string>{});
  }
  // One level above the root, beside `install` and `tmp`, where root_entries() does not look.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  // update_to signs these bytes like any release, so it is their content that is refused, not
  // their signature.
  EXPECT_NE(update_to("not an archive at all", running_), "");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "tallyden-1.0.4-initial");
}

// The archive holds 8 + 4 = 12 bytes of file data in three entries, the folder included. Limits of
// exactly 12 and 3 pass, so both bounds are inclusive; 11 bytes or 2 entries is one too few.
TEST(LinuxInstall, UnpackingStopsAtItsLimits) {
  TempDir dir;
  const fs::path archive = dir.path() / "release.tar.gz";
  write_file(archive, testing::make_tarball({{TarEntry::kFile, "tallyden", "12345678", 0755},
                                             {TarEntry::kFile, "notes", "1234", 0644},
                                             {TarEntry::kFolder, "icons", "", 0755}}));
  const struct {
    const char* name;
    UnpackLimits limits;
    std::string error;
  } cases[] = {
      {"within", {12, 3}, ""},
      {"one byte too many", {11, 3}, "the release archive unpacks to more than 11 bytes"},
      {"one entry too many", {12, 2}, "the release archive holds more than 2 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps files unpacked by an earlier one out of the next.
    const fs::path into = dir.path() / c.name;
    fs::create_directories(into);
    // Stays empty when unpacking succeeds, which is what the "within" case expects.
    std::string error;
    try {
      unpack_release(archive, into, c.limits);
    } catch (const UpdateError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(LinuxInstallTest, APackageManagerCopyFailsTheCheckClearly) {
  // A copy outside a per-user tree, as a package manager installs it.
  const fs::path system_copy = dir_.path() / "usr" / "bin" / "tallyden";
  fs::create_directories(system_copy.parent_path());
  write_file(system_copy, "packaged");
  const std::string error = update_to(release(), system_copy);
  EXPECT_NE(error.find("cannot update itself; update it with the system's package manager"),
            std::string::npos)
      << error;
  EXPECT_TRUE(started_.empty());
}

TEST_F(LinuxInstallTest, AReadOnlyInstallFolderFailsTheCheckClearly) {
  // Root ignores the permission bits, so the folder would still be writable and the update would
  // go through.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  fs::permissions(root_, fs::perms(0555));
  const std::string read_only = update_to(release(), running_);
  // Write permission comes back before the checks, so that the temporary tree can be removed
  // afterwards.
  fs::permissions(root_, fs::perms(0755));
  EXPECT_NE(read_only.find("is not writable by this user"), std::string::npos) << read_only;
  EXPECT_TRUE(started_.empty());
}

TEST_F(LinuxInstallTest, LaunchPathFollowsTheCurrentLink) {
  EXPECT_EQ(launch_path(running_), root_ / "current" / "tallyden");
  // This copy lies in the folder that holds root_, with no `current` link to follow, so its path
  // comes back unchanged. So does a path that does not exist, without an exception.
  const fs::path elsewhere = dir_.path() / "tallyden";
  write_file(elsewhere, "copy");
  EXPECT_EQ(launch_path(elsewhere), elsewhere);
  EXPECT_EQ(launch_path("/nonexistent/tallyden"), fs::path("/nonexistent/tallyden"));
}

TEST(LinuxInstall, StartsTheNewVersionAndExitsWithZero) {
  TempDir dir;
  const fs::path program = dir.path() / "tallyden";
  write_file(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms(0755));
  // start_and_exit ends the process that calls it, so a child makes the call and the parent reads
  // its exit code.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing may escape this block, or the child would carry on running the remaining tests as a
    // second copy. A failed start and an unexpected return both end in code 3, and _exit skips the
    // exit handlers and buffered output inherited from the parent.
    try {
      start_and_exit(program);
    } catch (...) {
    }
    ::_exit(3);  // start_and_exit returned: wrong
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0, not 3: the new program was started (a failed start throws) and the
  // process ended at once.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Needs no fork: if the failed start ended the process, the whole test run would stop here.
TEST(LinuxInstall, AProgramThatCannotStartKeepsThisOneRunning) {
  EXPECT_FALSE(running_executable_path().empty());
  // A missing program is an error, and the caller keeps running.
  EXPECT_THROW(start_and_exit("/nonexistent/tallyden"), UpdateError);
}

}  // namespace
}  // namespace tallyden
