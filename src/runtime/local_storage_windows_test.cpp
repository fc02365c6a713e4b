/*
 * Checks on Windows that the default profile folder sits directly under the local application data
 * folder, and that storage works when its path has characters outside ASCII. The storage test
 * writes through one object, lets it go, then reads the value back both through a new object and
 * straight from the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/local_storage.h"
#include "runtime/testing/test_environment.h"
#include "runtime/utf16.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

TEST(DefaultProfileFolderTest, IsTheIdentifierUnderLocalAppData) {
  const fs::path folder = defaultProfileFolder();
  EXPECT_EQ(folder.filename(), fs::path(L"com.tallyden.desktop"));
  const auto local = testing::environmentVariable("LOCALAPPDATA");
  ASSERT_TRUE(local);
  // Compares the folders on disk rather than their spelling, so a difference in letter case does
  // not matter.
  EXPECT_TRUE(fs::equivalent(folder.parent_path(), fs::path(wide_from_utf8(*local))));
}

TEST(LocalStorageWindowsTest, WorksInAFolderWithAnyUserName) {
  const testing::TempFolder root("tallyden-storage-");
  // Accented Latin letters and CJK characters together: a path narrowed to an ANSI code page such
  // as 1252 would lose part of this name.
  const fs::path folder = root.path() /
                          wide_from_utf8("Zo\xC3\xAB \xC5\x81ukasz \xE5\xB1\xB1\xE7\x94\xB0") /
                          L"com.tallyden.desktop";
  {
    LocalStorage storage(folder);
    ASSERT_TRUE(storage.persistent());
    storage.setItem("sb-abc-auth-token", "first");
    storage.setItem("sb-abc-auth-token", "second");  // replaces a file that exists
  }
  const LocalStorage reopened(folder);
  EXPECT_EQ(reopened.getItem("sb-abc-auth-token"), "second");
  std::ifstream in(folder / L"sb-abc-auth-token", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
}

}  // namespace
}  // namespace tallyden
