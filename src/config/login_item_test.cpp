/*
 * Checks the entry file byte for byte, the markers that switch it off, the Exec quoting and the
 * choice of folder. The item tests work on real files in a temporary folder; the folder test
 * changes the process environment and puts XDG_CONFIG_HOME back afterwards.
 */
#include "config/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "config/minisign_test_support.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class XdgLoginItemTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "config" / "autostart"; }
  // Each call gives a new item on the same file, so two items with different executables overwrite
  // each other's entry.
  XdgLoginItem item(const fs::path& executable = "/home/ana/.local/lib/tallyden/current/tallyden") {
    return {"Tallyden", "com.tallyden.desktop", executable, folder()};
  }
  TempDir dir_;
};

TEST_F(XdgLoginItemTest, EnableWritesTheEntryAndDisableRemovesIt) {
  XdgLoginItem login = item();
  EXPECT_FALSE(login.is_enabled());
  EXPECT_THROW(login.disable(), LoginItemError);  // nothing to remove

  login.enable();  // creates the autostart folder too
  EXPECT_TRUE(login.is_enabled());
  EXPECT_EQ(login.entry_path(), folder() / "com.tallyden.desktop.desktop");
  EXPECT_EQ(read_file(login.entry_path()),
            "[Desktop Entry]\nType=Application\nName=Tallyden\n"
            "Exec=\"/home/ana/.local/lib/tallyden/current/tallyden\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat info {};
  ASSERT_EQ(::stat(login.entry_path().c_str(), &info), 0);
  // Exactly 0644 whatever the umask, since the mode is set with fchmod.
  EXPECT_EQ(info.st_mode & 0777U, 0644U);

  item("/opt/moved/tallyden").enable();  // rewritten with the new path
  EXPECT_NE(read_file(login.entry_path()).find("Exec=\"/opt/moved/tallyden\""), std::string::npos);
  // One file in the folder means that the rewrite replaced the entry and left no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  login.disable();
  EXPECT_FALSE(login.is_enabled());
  EXPECT_FALSE(fs::exists(login.entry_path()));
}

TEST_F(XdgLoginItemTest, AnEntryTheUserSwitchedOffIsNotEnabled) {
  // The less obvious rows: blanks around `=` are allowed, a commented marker does not count, a
  // marker in the [Desktop Action quit] group does not count, and an empty file is enabled because
  // it exists.
  const struct {
    const char* content;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nName=Tallyden\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\nExec=x\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
      {"", true},
  };
  XdgLoginItem login = item();
  // Made by hand, as enable, which would create it, has not run yet.
  fs::create_directories(folder());
  for (const auto& c : cases) {
    write_file(login.entry_path(), c.content);
    EXPECT_EQ(login.is_enabled(), c.enabled) << c.content;
  }
  // enable clears the markers.
  write_file(login.entry_path(), "[Desktop Entry]\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
  login.enable();
  EXPECT_TRUE(login.is_enabled());
  EXPECT_EQ(read_file(login.entry_path()).find("Hidden"), std::string::npos);
}

// The expected values are raw strings, so they show the characters as they stand in the file: the
// newline row ends up with a backslash and an n, and the one backslash in back\slash has become
// four.
TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  const struct {
    const char* path;
    const char* value;
  } cases[] = {
      {"/usr/bin/tallyden", R"("/usr/bin/tallyden")"},
      {"/home/a b/tallyden", R"("/home/a b/tallyden")"},
      {"/x/100%/t", R"("/x/100%%/t")"},
      {"/x/$HOME/`t`", R"("/x/\\$HOME/\\`t\\`")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/new\nline", R"("/x/new\nline")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.value) << c.path;
}

TEST(XdgLoginItemFolder, FollowsXdgConfigHome) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the setenv calls below may invalidate the pointer from getenv. After them the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = saved_config != nullptr ? saved_config : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(XdgLoginItem::default_folder(), fs::path("/tmp/cfg/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  ::setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(XdgLoginItem::default_folder(),
            fs::path(std::getenv("HOME")) / ".config" / "autostart");
  // A variable that was unset must be removed again, not set to an empty string.
  if (saved_config != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tallyden
