/*
 * Checks the three preference stores against real files in a fresh folder per test. Tests put a
 * record in with setItem() or change a store, then read the raw text back or build new stores on
 * the same folder to imitate a restart. Stores load in their constructor, so a record has to be in
 * place before the store is built. ScopedLogCapture collects the log lines where a test also
 * checks the warnings.
 */
#include "tracker/preference_stores.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/log.h"
#include "runtime/testing/test_environment.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

// Must equal the text logged by PersistedStore::loadState() to the letter, since VersionCheck
// compares whole lines.
constexpr std::string_view kMigrationMessage =
    "State loaded from storage couldn't be migrated since no migrate function was provided";

class PreferenceStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<testing::TempFolder>("tallyden-stores-");
    root_ = temp_->path();
    storage_ = std::make_unique<LocalStorage>(root_ / "profile");
  }
  void TearDown() override {
    storage_.reset();
    temp_.reset();
  }

  std::unique_ptr<testing::TempFolder> temp_;
  fs::path root_;
  std::unique_ptr<LocalStorage> storage_;
};

TEST_F(PreferenceStoresTest, DefaultsWithoutRecords) {
  const ThemeStore theme(*storage_);
  const PreferencesStore preferences(*storage_);
  const IdleStore idle(*storage_);
  EXPECT_EQ(theme.mode(), ThemeMode::kLight);
  EXPECT_EQ(theme.theme(), "light");
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_TRUE(preferences.showEarnings());
  EXPECT_FALSE(preferences.launchAtLogin());
  EXPECT_EQ(idle.thresholdMinutes(), 10);
  EXPECT_FALSE(idle.idleDetected());
  EXPECT_EQ(idle.idleDurationSeconds(), 0);
  // A fresh installation writes nothing until the first change.
  EXPECT_EQ(storage_->getItem("quillnest-theme"), std::nullopt);
  EXPECT_EQ(storage_->getItem("quillnest-preferences"), std::nullopt);
  EXPECT_EQ(storage_->getItem("quillnest-idle-settings"), std::nullopt);
}

TEST_F(PreferenceStoresTest, EveryChangeWritesTheRecordAndSurvivesARestart) {
  {
    // The block ends the life of these stores before the restart below, which must find everything
    // in the files.
    ThemeStore theme(*storage_);
    theme.toggle();
    EXPECT_EQ(storage_->getItem("quillnest-theme"), R"({"state":{"mode":"dark"},"version":0})");

    PreferencesStore preferences(*storage_);
    preferences.setShowEarnings(false);
    EXPECT_EQ(
        storage_->getItem("quillnest-preferences"),
        R"({"state":{"soundEnabled":true,"showEarnings":false,"launchAtLogin":false},"version":0})");
    // These two aren't checked as text; the reloaded store below shows that all three preferences
    // arrived, each the opposite of its default.
    preferences.setSoundEnabled(false);
    preferences.setLaunchAtLogin(true);

    IdleStore idle(*storage_);
    EXPECT_TRUE(idle.setThreshold(15));
    EXPECT_EQ(storage_->getItem("quillnest-idle-settings"),
              R"({"state":{"thresholdMinutes":15},"version":0})");
  }
  // A new LocalStorage starts with an empty memory map, so what it returns here has to come from
  // the disk.
  LocalStorage restarted(root_ / "profile");
  const ThemeStore theme(restarted);
  const PreferencesStore preferences(restarted);
  const IdleStore idle(restarted);
  EXPECT_EQ(theme.mode(), ThemeMode::kDark);
  EXPECT_EQ(theme.theme(), "dark");
  EXPECT_FALSE(preferences.soundEnabled());
  EXPECT_FALSE(preferences.showEarnings());
  EXPECT_TRUE(preferences.launchAtLogin());
  EXPECT_EQ(idle.thresholdMinutes(), 15);
}

TEST_F(PreferenceStoresTest, AnUnchangedValueIsStillWrittenAndNotified) {
  PreferencesStore preferences(*storage_);
  int changes = 0;
  const Subscription subscription = preferences.subscribe([&] { ++changes; });
  // True is the default already, so this changes nothing and still has to create the record.
  preferences.setSoundEnabled(true);
  EXPECT_TRUE(storage_->getItem("quillnest-preferences").has_value());
  // Removing the record in between proves that the second call writes again, rather than finding
  // the file of the first.
  storage_->removeItem("quillnest-preferences");
  preferences.setSoundEnabled(true);
  EXPECT_TRUE(storage_->getItem("quillnest-preferences").has_value());
  // Two setter calls; removeItem() goes straight to the storage and doesn't notify the store's
  // listeners.
  EXPECT_EQ(changes, 2);
}

TEST_F(PreferenceStoresTest, MergesStoredMembersOverDefaults) {
  // Just one of the three fields is stored, so the other two must come from the defaults.
  storage_->setItem("quillnest-preferences", R"({"state":{"showEarnings":false},"version":0})");
  storage_->setItem("quillnest-theme",
                    R"({"state":{"accent":"teal","mode":"dark","extra":{"a":[1]}},"version":0})");
  const PreferencesStore preferences(*storage_);
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_FALSE(preferences.showEarnings());
  EXPECT_FALSE(preferences.launchAtLogin());

  ThemeStore theme(*storage_);
  EXPECT_EQ(theme.mode(), ThemeMode::kDark);
  // The unknown members keep their stored order and nesting, while "mode" is left out because the
  // store defines it.
  EXPECT_EQ(theme.unknownMembers().dump(), R"({"accent":"teal","extra":{"a":[1]}})");
  theme.toggle();  // the record holds the store's own fields only
  EXPECT_EQ(storage_->getItem("quillnest-theme"), R"({"state":{"mode":"light"},"version":0})");
}

// A numeric version other than 0 leaves the default of 10 and logs the message; 0, 0.0, a text and
// a missing version all load the stored 15.
TEST_F(PreferenceStoresTest, VersionCheck) {
  struct Case {
    const char* record;
    int threshold;
    bool migrationMessage;
  };
  const std::array<Case, 6> cases = {{
      {R"({"state":{"thresholdMinutes":15},"version":1})", 10, true},
      {R"({"state":{"thresholdMinutes":15},"version":-2.5})", 10, true},
      {R"({"state":{"thresholdMinutes":15},"version":0})", 15, false},
      {R"({"state":{"thresholdMinutes":15},"version":0.0})", 15, false},
      {R"({"state":{"thresholdMinutes":15},"version":"1"})", 15, false},
      {R"({"state":{"thresholdMinutes":15}})", 15, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    storage_->setItem("quillnest-idle-settings", c.record);
    const ScopedLogCapture capture;
    const IdleStore idle(*storage_);
    EXPECT_EQ(idle.thresholdMinutes(), c.threshold);
    if (c.migrationMessage) {
      EXPECT_THAT(capture.texts(), ::testing::ElementsAre(kMigrationMessage));
    } else {
      EXPECT_THAT(capture.texts(), ::testing::IsEmpty());
    }
  }
}

// The records fail at different steps of loadState(): the first two don't parse, the next two are
// no objects, and the following three have a `state` that is no object.
TEST_F(PreferenceStoresTest, UnusableRecordsFallBackToDefaultsAndAreRewritten) {
  const std::array<const char*, 8> records = {"not json",
                                              R"({"state":{"thresholdMinutes":15)",
                                              "[1,2]",
                                              "42",
                                              R"({"state":"x"})",
                                              R"({"state":null,"version":0})",
                                              R"({"state":[15],"version":0})",
                                              ""};
  for (const char* text : records) {
    SCOPED_TRACE(text);
    storage_->setItem("quillnest-idle-settings", text);
    storage_->setItem("quillnest-theme", text);
    storage_->setItem("quillnest-preferences", text);
    const ScopedLogCapture capture;
    IdleStore idle(*storage_);
    ThemeStore theme(*storage_);
    PreferencesStore preferences(*storage_);
    EXPECT_EQ(idle.thresholdMinutes(), 10);
    EXPECT_EQ(theme.mode(), ThemeMode::kLight);
    EXPECT_TRUE(preferences.soundEnabled());
    EXPECT_FALSE(capture.contains(kMigrationMessage));

    // One operation per store is enough to replace the broken record; clearIdle() does it without
    // touching the threshold, so the 10 in the text is the default.
    idle.clearIdle();
    theme.toggle();
    preferences.setLaunchAtLogin(true);
    EXPECT_EQ(storage_->getItem("quillnest-idle-settings"),
              R"({"state":{"thresholdMinutes":10},"version":0})");
    EXPECT_EQ(storage_->getItem("quillnest-theme"), R"({"state":{"mode":"dark"},"version":0})");
    EXPECT_EQ(
        storage_->getItem("quillnest-preferences"),
        R"({"state":{"soundEnabled":true,"showEarnings":true,"launchAtLogin":true},"version":0})");
  }
}

// An expected threshold of 10 is the default that stays after a misfit; the other numbers were
// accepted. 1 and 120 are the ends of the range and count as inside, and 15.0 passes as a whole
// number.
TEST_F(PreferenceStoresTest, WrongTypedMembersKeepTheirDefaults) {
  struct Case {
    const char* state;
    int threshold;
  };
  const std::array<Case, 9> idleCases = {{
      {R"({"thresholdMinutes":"15"})", 10},
      {R"({"thresholdMinutes":500})", 10},
      {R"({"thresholdMinutes":0})", 10},
      {R"({"thresholdMinutes":2.5})", 10},
      {R"({"thresholdMinutes":true})", 10},
      {R"({"thresholdMinutes":null})", 10},
      {R"({"thresholdMinutes":15.0})", 15},
      {R"({"thresholdMinutes":1})", 1},
      {R"({"thresholdMinutes":120,"idleDetected":true,"idleDurationSeconds":900})", 120},
  }};
  for (const Case& c : idleCases) {
    SCOPED_TRACE(c.state);
    storage_->setItem("quillnest-idle-settings",
                      std::string(R"({"state":)") + c.state + R"(,"version":0})");
    const IdleStore idle(*storage_);
    EXPECT_EQ(idle.thresholdMinutes(), c.threshold);
    EXPECT_FALSE(idle.idleDetected());  // the idle period is never loaded
    EXPECT_EQ(idle.idleDurationSeconds(), 0);
  }

  // Raw JSON values, so the inner quotes belong to the text: two strings that match neither name,
  // as upper and lower case differ, then a number and a null.
  const std::array<const char*, 4> modes = {R"("blue")", R"("Dark")", "1", "null"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    storage_->setItem("quillnest-theme",
                      std::string(R"({"state":{"mode":)") + mode + R"(},"version":0})");
    const ThemeStore theme(*storage_);
    EXPECT_EQ(theme.mode(), ThemeMode::kLight);
    EXPECT_EQ(theme.theme(), "light");
  }

  // Zero isn't taken for false: both misfits keep their default of true. The good launchAtLogin
  // beside them still loads, as the fields are judged one by one.
  storage_->setItem(
      "quillnest-preferences",
      R"({"state":{"soundEnabled":"yes","showEarnings":0,"launchAtLogin":true},"version":0})");
  const PreferencesStore preferences(*storage_);
  EXPECT_TRUE(preferences.soundEnabled());
  EXPECT_TRUE(preferences.showEarnings());
  EXPECT_TRUE(preferences.launchAtLogin());
}

TEST_F(PreferenceStoresTest, IdleStateIsNeverPersisted) {
  IdleStore idle(*storage_);
  EXPECT_TRUE(idle.setThreshold(15));
  int changes = 0;
  const Subscription subscription = idle.subscribe([&] { ++changes; });

  idle.markIdle(629);
  EXPECT_TRUE(idle.idleDetected());
  EXPECT_EQ(idle.idleDurationSeconds(), 629);
  EXPECT_EQ(idle.idleMinutes(), 10);
  EXPECT_EQ(storage_->getItem("quillnest-idle-settings"),
            R"({"state":{"thresholdMinutes":15},"version":0})");
  idle.markIdle(630);
  EXPECT_EQ(idle.idleMinutes(), 11);
  // A negative duration is stored as 0, yet idleDetected() stays true, since markIdle() sets it
  // whatever the value.
  idle.markIdle(-5);
  EXPECT_EQ(idle.idleDurationSeconds(), 0);

  storage_->removeItem("quillnest-idle-settings");
  idle.clearIdle();  // rewrites the record with the unchanged threshold
  EXPECT_FALSE(idle.idleDetected());
  EXPECT_EQ(idle.idleDurationSeconds(), 0);
  EXPECT_EQ(storage_->getItem("quillnest-idle-settings"),
            R"({"state":{"thresholdMinutes":15},"version":0})");
  // Three markIdle() calls and one clearIdle(); setThreshold() ran before the subscription and
  // isn't counted.
  EXPECT_EQ(changes, 4);
}

TEST_F(PreferenceStoresTest, ThresholdOutsideTheRangeIsRefused) {
  IdleStore idle(*storage_);
  int changes = 0;
  const Subscription subscription = idle.subscribe([&] { ++changes; });
  for (const int minutes : {0, -1, 121, 100000}) {
    SCOPED_TRACE(minutes);
    const ScopedLogCapture capture;
    EXPECT_FALSE(idle.setThreshold(minutes));
    EXPECT_TRUE(capture.contains("Ignoring idle threshold"));
  }
  EXPECT_EQ(idle.thresholdMinutes(), 10);
  // The refusal comes before any write, so a fresh profile still has no record.
  EXPECT_EQ(storage_->getItem("quillnest-idle-settings"), std::nullopt);
  EXPECT_EQ(changes, 0);
  // Both ends belong to the range, and these two calls make the two notifications.
  EXPECT_TRUE(idle.setThreshold(1));
  EXPECT_TRUE(idle.setThreshold(120));
  EXPECT_EQ(idle.thresholdMinutes(), 120);
  EXPECT_EQ(changes, 2);
}

TEST_F(PreferenceStoresTest, ListenersFollowTheirSubscription) {
  auto theme = std::make_unique<ThemeStore>(*storage_);
  int first = 0;
  int second = 0;
  // The first listener leaves after two toggles and counts 2; the second leaves during its first
  // call and counts 1, though three toggles happen.
  Subscription a = theme->subscribe([&] { ++first; });
  Subscription b;
  b = theme->subscribe([&] {
    ++second;
    b.reset();  // a listener may leave from inside the notification
  });
  theme->toggle();
  theme->toggle();
  a.reset();
  theme->toggle();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  Subscription outlives = theme->subscribe([] {});
  theme.reset();  // the store goes first; the subscription ends quietly later
}

TEST_F(PreferenceStoresTest, StoresOfDifferentKeysNeverClobberEachOther) {
  // Two storages on one folder stand for two programs; as the three keys have a file each, a write
  // to one can't undo a write to another.
  LocalStorage otherCopy(root_ / "profile");  // a second running program
  ThemeStore theme(*storage_);
  PreferencesStore preferences(otherCopy);
  IdleStore idle(*storage_);
  // Five toggles from light end on dark. The last round is 4, so showEarnings ends true (4 % 2 ==
  // 0) and the threshold at 20 + 4 = 24.
  for (int round = 0; round < 5; ++round) {
    theme.toggle();
    preferences.setShowEarnings(round % 2 == 0);
    EXPECT_TRUE(idle.setThreshold(20 + round));
  }
  const LocalStorage restarted(root_ / "profile");
  EXPECT_EQ(restarted.getItem("quillnest-theme"), R"({"state":{"mode":"dark"},"version":0})");
  EXPECT_EQ(
      restarted.getItem("quillnest-preferences"),
      R"({"state":{"soundEnabled":true,"showEarnings":true,"launchAtLogin":false},"version":0})");
  EXPECT_EQ(restarted.getItem("quillnest-idle-settings"),
            R"({"state":{"thresholdMinutes":24},"version":0})");
}

TEST_F(PreferenceStoresTest, WithoutUsableStorageStoresWorkInMemory) {
  // A plain file stands where a parent folder is needed, so "profile" can't be created below it,
  // whatever rights the test runs with.
  std::ofstream(root_ / "file") << "";
  ScopedLogCapture capture;
  LocalStorage memoryOnly(root_ / "file" / "profile");
  // Drops the constructor's own warning, so the list below starts with the writes.
  capture.clear();

  ThemeStore theme(memoryOnly);
  IdleStore idle(memoryOnly);
  EXPECT_EQ(theme.mode(), ThemeMode::kLight);
  theme.toggle();
  // The threshold hasn't changed, but markIdle() commits all the same and so causes a warning too.
  idle.markIdle(700);
  EXPECT_EQ(theme.mode(), ThemeMode::kDark);
  // One warning for each write that stayed in memory, in call order; loading logs nothing, because
  // getItem() returns early without a usable folder.
  EXPECT_THAT(capture.texts(),
              ::testing::ElementsAre(
                  "localStorage unavailable; could not persist quillnest-theme",
                  "localStorage unavailable; could not persist quillnest-idle-settings"));
}

}  // namespace
}  // namespace tallyden
