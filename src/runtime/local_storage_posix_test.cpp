/*
 * Checks, against the real file system, the permission bits LocalStorage leaves and, through
 * environment variables, the path defaultProfileFolder picks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "runtime/local_storage.h"
#include "runtime/testing/test_environment.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type, which st_mode also holds, and keeps the permission bits.
  return info.st_mode & 07777;
}

TEST(LocalStoragePosixTest, CreatesAnOwnerOnlyFolderAndFiles) {
  const testing::TempFolder root("tallyden-storage-");
  const fs::path folder = root.path() / "data" / "com.tallyden.desktop";
  // A fixed umask makes the folder's creation independent of the caller's setting; it is restored
  // at once because it applies to the whole process.
  const mode_t savedUmask = ::umask(022);
  LocalStorage storage(folder);
  ::umask(savedUmask);
  storage.setItem("sb-abc-auth-token", "{}");
  EXPECT_EQ(modeOf(folder), 0700U);
  EXPECT_EQ(modeOf(folder / "sb-abc-auth-token"), 0600U);

  // The file mode comes from the object that writes, so files of both modes can sit in one folder.
  LocalStorage shared(folder, LocalStorage::Options{.fileMode = 0644, .folderMode = 0755});
  shared.setItem("other", "x");
  EXPECT_EQ(modeOf(folder / "other"), 0644U);
  EXPECT_EQ(modeOf(folder), 0700U);  // an existing folder keeps its permissions
}

TEST(DefaultProfileFolderTest, FollowsXdgDataHome) {
  const testing::ScopedEnvironment home("HOME", "/home/u");
  {
    const testing::ScopedEnvironment data("XDG_DATA_HOME", "/data/u");
    EXPECT_EQ(defaultProfileFolder(), fs::path("/data/u/com.tallyden.desktop"));
  }
  {
    const testing::ScopedEnvironment data("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(defaultProfileFolder(), fs::path("/home/u/.local/share/com.tallyden.desktop"));
  }
  const testing::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(defaultProfileFolder(), fs::path("/home/u/.local/share/com.tallyden.desktop"));
}

}  // namespace
}  // namespace tallyden
