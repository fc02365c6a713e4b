/*
 * Drives the sync against a real autostart entry in a temporary folder and checks the order of the
 * login item calls, kept in a journal, and the entry left on disk. Runs wait on a VirtualLoop and
 * go forward when settle() drains it, so whatever a test changes before that overlaps with the
 * runs already queued. Captured log lines show which runs warned or failed.
 */
#include "config/launch_at_login_sync.h"

#include <gtest/gtest.h>

#include "config/minisign_test_support.h"
#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "runtime/virtual_loop.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The real XDG login item on a temporary config folder, with a journal of the
// calls the sync made.
class JournalingItem final : public LoginItem {
 public:
  JournalingItem(fs::path executable, fs::path folder)
      : item_("Tallyden", "com.tallyden.desktop", std::move(executable), std::move(folder)) {}
  [[nodiscard]] bool is_enabled() const override {
    journal.emplace_back("is_enabled");
    return item_.is_enabled();
  }
  void enable() override {
    journal.emplace_back("enable");
    // Throws after the call is journaled but before the file is touched, so this call leaves the
    // entry as it was.
    if (fail_enable)
      throw LoginItemError("could not write the autostart entry: Read-only file system");
    item_.enable();
  }
  void disable() override {
    journal.emplace_back("disable");
    item_.disable();
  }
  // Lets the checks look at the entry without adding to the journal.
  [[nodiscard]] const XdgLoginItem& xdg() const { return item_; }

  mutable std::vector<std::string> journal;
  bool fail_enable = false;

 private:
  XdgLoginItem item_;
};

// Members are built in declaration order: dir_ comes first because the storage and item paths lie
// in it, and sync_ last because it takes loop_, preferences_ and item_. They go in reverse, so
// sync_ drops its subscription before the store is destroyed.
class LaunchAtLoginSyncTest : public ::testing::Test {
 protected:
  LaunchAtLoginSyncTest()
      : storage_(dir_.path() / "profile"),
        preferences_(storage_),
        item_("/home/ana/.local/lib/tallyden/current/tallyden",
              dir_.path() / "config" / "autostart") {}

  // Uses a separate item with the same identifier, so it writes the file that item_ reads, with
  // another Exec path and no journal entry.
  void leave_item_from_earlier_install() {
    XdgLoginItem("Tallyden", "com.tallyden.desktop", "/old/place/tallyden",
                 dir_.path() / "config" / "autostart")
        .enable();
  }
  std::string entry() const { return read_file(item_.xdg().entry_path()); }
  void settle() { loop_.run_pending(); }

  TempDir dir_;
  ScopedLogCapture log_;
  VirtualLoop loop_;
  LocalStorage storage_;
  PreferencesStore preferences_;
  JournalingItem item_;
  bool translocated_ = false;
  // The lambda reads the flag anew in each run, so a test may set it after the fixture is built.
  LaunchAtLoginSync sync_{loop_, preferences_, item_, [this] { return translocated_; }};
};

using Journal = std::vector<std::string>;

TEST_F(LaunchAtLoginSyncTest, BringsTheItemInLineAtStart) {
  const struct {
    const char* name;
    bool wanted;
    bool present;
    bool user_switched_off;
    Journal calls;
    bool enabled_after;
  } cases[] = {
      {"on, absent", true, false, false, {"is_enabled", "enable"}, true},
      {"on, present: rewritten", true, true, false, {"is_enabled", "disable", "enable"}, true},
      {"off, present", false, true, false, {"is_enabled", "disable"}, false},
      {"off, absent", false, false, false, {"is_enabled"}, false},
      {"on, switched off by the user", true, true, true, {"is_enabled", "enable"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LocalStorage storage(dir.path() / "profile");
    PreferencesStore preferences(storage);
    preferences.setLaunchAtLogin(c.wanted);
    JournalingItem item("/home/ana/.local/lib/tallyden/current/tallyden", dir.path() / "autostart");
    if (c.present) {
      XdgLoginItem("Tallyden", "com.tallyden.desktop", "/old/place/tallyden",
                   dir.path() / "autostart")
          .enable();
    }
    // The line lands in [Desktop Entry], the one group enable writes, so the file exists but reads
    // as off. The sync then skips disable, and enable replaces the whole file.
    if (c.user_switched_off) {
      write_file(item.xdg().entry_path(), read_file(item.xdg().entry_path()) + "Hidden=true\n");
    }
    LaunchAtLoginSync sync(loop_, preferences, item, [] { return false; });
    sync.start();
    settle();
    EXPECT_EQ(item.journal, c.calls);
    EXPECT_EQ(item.xdg().is_enabled(), c.enabled_after);
    if (c.enabled_after) {
      EXPECT_NE(read_file(item.xdg().entry_path())
                    .find("Exec=\"/home/ana/.local/lib/tallyden/current/tallyden\""),
                std::string::npos);
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LaunchAtLoginSyncTest, FollowsTheSwitch) {
  sync_.start();
  settle();
  EXPECT_FALSE(item_.xdg().is_enabled());

  preferences_.setLaunchAtLogin(true);
  settle();
  EXPECT_TRUE(item_.xdg().is_enabled());

  item_.journal.clear();
  preferences_.setSoundEnabled(false);  // another preference: no run
  settle();
  EXPECT_TRUE(item_.journal.empty());

  preferences_.setLaunchAtLogin(false);
  settle();
  EXPECT_EQ(item_.journal, (Journal{"is_enabled", "disable"}));
  EXPECT_FALSE(fs::exists(item_.xdg().entry_path()));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LaunchAtLoginSyncTest, TwoQuickTogglesEndInTheLastState) {
  sync_.start();
  settle();
  item_.journal.clear();
  // Both changes arrive before the first run gets anywhere.
  preferences_.setLaunchAtLogin(true);
  // The run at start was generation 1, so these two are 2 and 3. Both get as far as is_enabled;
  // then run 2 finds the counter at 3 and ends, and run 3 has nothing to remove.
  preferences_.setLaunchAtLogin(false);
  settle();
  EXPECT_FALSE(fs::exists(item_.xdg().entry_path()));
  // The older run stopped at its newer-run check and never enabled.
  EXPECT_EQ(std::count(item_.journal.begin(), item_.journal.end(), "enable"), 0);

  item_.journal.clear();
  preferences_.setLaunchAtLogin(true);
  // Lets the enabling run finish, so the entry exists before the next two changes. The off run is
  // then overtaken, and the last run removes the entry and writes it anew.
  loop_.run_pending();
  preferences_.setLaunchAtLogin(false);
  preferences_.setLaunchAtLogin(true);
  settle();
  EXPECT_TRUE(item_.xdg().is_enabled());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LaunchAtLoginSyncTest, ATranslocatedCopyRemovesTheItemAndWarns) {
  translocated_ = true;
  leave_item_from_earlier_install();
  preferences_.setLaunchAtLogin(true);
  sync_.start();
  settle();
  EXPECT_EQ(item_.journal, (Journal{"is_enabled", "disable"}));
  EXPECT_FALSE(fs::exists(item_.xdg().entry_path()));
  ASSERT_EQ(log_.lines().size(), 1U);
  EXPECT_EQ(log_.lines()[0].level, LogLevel::kWarn);
  EXPECT_EQ(log_.lines()[0].text,
            "Skipping Launch-at-login: app is running from AppTranslocation. Move Tallyden to "
            "/Applications, then re-toggle.");

  // With the wish off there is nothing to warn about.
  log_.clear();
  preferences_.setLaunchAtLogin(false);
  settle();
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LaunchAtLoginSyncTest, FailuresAreOneLineAndTheNextRunTriesAgain) {
  preferences_.setLaunchAtLogin(true);
  item_.fail_enable = true;
  sync_.start();
  settle();
  ASSERT_EQ(log_.lines().size(), 1U);
  EXPECT_EQ(log_.lines()[0].level, LogLevel::kError);
  EXPECT_EQ(log_.lines()[0].text,
            "autostart sync failed: could not write the autostart entry: Read-only file system");
  EXPECT_TRUE(preferences_.launchAtLogin());  // the wish stays

  item_.fail_enable = false;
  // The sync starts a run only when the wish differs from the last one it saw, so setting true
  // again would do nothing; it has to go off and on.
  preferences_.setLaunchAtLogin(false);
  preferences_.setLaunchAtLogin(true);
  settle();
  EXPECT_TRUE(item_.xdg().is_enabled());
}

TEST_F(LaunchAtLoginSyncTest, AStoppedSyncTouchesNothing) {
  preferences_.setLaunchAtLogin(true);
  sync_.start();
  // The first run is queued but has not reached the item; it sees the stopped flag before its
  // first is_enabled. The change below starts no run, because stop also dropped the subscription.
  sync_.stop();
  settle();
  preferences_.setLaunchAtLogin(false);
  settle();
  EXPECT_TRUE(item_.journal.empty());
}

}  // namespace
}  // namespace tallyden
