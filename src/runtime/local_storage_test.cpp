/*
 * Exercises LocalStorage on a real temporary folder. The tests cover ordinary storing and
 * reopening, key encoding, leftovers of interrupted writes, two writers at once, and the fallback
 * to memory, both when the folder never works and when it vanishes later. Several checks use a
 * second object or look at the files directly, since the object under test may answer from memory.
 */
#include "runtime/local_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/testing/test_environment.h"
#include "runtime/utf16.h"

namespace tallyden {
namespace {

namespace fs = std::filesystem;

class LocalStorageTest : public ::testing::Test {
 protected:
  static std::string readFile(const fs::path& path) {
    // Binary mode keeps line endings as written on every platform.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void writeFile(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Must be declared before root_, which is initialized from it.
  testing::TempFolder temp_{"tallyden-storage-"};
  const fs::path root_ = temp_.path();
};

TEST_F(LocalStorageTest, StoresReplacesAndRemovesValues) {
  LocalStorage storage(root_ / "profile");
  EXPECT_TRUE(storage.persistent());
  EXPECT_EQ(storage.getItem("quillnest-theme"), std::nullopt);

  storage.setItem("quillnest-theme", R"({"state":{"mode":"dark"},"version":0})");
  storage.setItem("quillnest-theme", R"({"state":{"mode":"light"},"version":0})");
  storage.setItem("empty", "");
  // The explicit length carries the NUL; without it the string would end after "a".
  storage.setItem("binary", std::string("a\0b\n", 4));
  EXPECT_EQ(storage.getItem("quillnest-theme"), R"({"state":{"mode":"light"},"version":0})");
  // An empty value must not be confused with a missing one.
  EXPECT_EQ(storage.getItem("empty"), "");
  EXPECT_EQ(storage.getItem("binary"), std::string("a\0b\n", 4));

  storage.removeItem("quillnest-theme");
  storage.removeItem("never-written");
  EXPECT_EQ(storage.getItem("quillnest-theme"), std::nullopt);

  // Another object on the same folder (the next start) sees the values.
  const LocalStorage reopened(root_ / "profile");
  EXPECT_EQ(reopened.getItem("empty"), "");
  EXPECT_EQ(reopened.getItem("quillnest-theme"), std::nullopt);
}

TEST_F(LocalStorageTest, KeysNeverLeaveTheFolder) {
  const std::array<std::pair<std::string_view, std::string_view>, 8> cases = {{
      {"quillnest-idle-settings", "quillnest-idle-settings"},
      {"sb-abc.def_1-auth-token", "sb-abc.def_1-auth-token"},
      {"../escape", "%2E.%2Fescape"},
      {"..", "%2E."},
      {".tmp-quillnest-theme", "%2Etmp-quillnest-theme"},
      {"a b/c%", "a%20b%2Fc%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", "%"},
  }};
  for (const auto& [key, name] : cases) EXPECT_EQ(LocalStorage::fileNameOf(key), name) << key;

  LocalStorage storage(root_ / "profile");
  // All keys are written before the first is read, so two keys sharing a file name would show up
  // as a wrong value.
  for (const auto& [key, name] : cases) storage.setItem(key, std::string(key) + "!");
  for (const auto& [key, name] : cases) EXPECT_EQ(storage.getItem(key), std::string(key) + "!");
  // Where "../escape" would land if the key were used as a path.
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++files;
  EXPECT_EQ(files, 1U);  // only the profile folder
}

TEST_F(LocalStorageTest, HalfWrittenTemporaryFilesAreNeverRead) {
  const fs::path folder = root_ / "profile";
  {
    LocalStorage storage(folder);
    storage.setItem("quillnest-preferences", "old");
  }
  // A crash between write and rename leaves a temporary file with part of the
  // new record; the key still reads its last complete value.
  const fs::path stale = folder / ".tmp-quillnest-preferences-4242-0";
  const fs::path fresh = folder / ".tmp-quillnest-preferences-4243-0";
  writeFile(stale, R"({"state":{"soundEn)");
  writeFile(fresh, R"({"state":{"showEa)");
  // One hour is past the ten-minute limit, while fresh was written just now; the cleanup goes by
  // age, not by the process id in the name.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

  // The cleanup runs in the constructor, so it is already done when the checks below look.
  LocalStorage storage(folder);
  EXPECT_EQ(storage.getItem("quillnest-preferences"), "old");
  EXPECT_FALSE(fs::exists(stale));  // left by a dead writer: cleaned
  EXPECT_TRUE(fs::exists(fresh));   // may belong to a running copy: kept
  storage.setItem("quillnest-preferences", "new");
  EXPECT_EQ(readFile(folder / "quillnest-preferences"), "new");
}

TEST_F(LocalStorageTest, WritersOfDifferentKeysNeverClobberEachOther) {
  const fs::path folder = root_ / "profile";
  constexpr int kRounds = 200;
  const auto writer = [&folder](const std::string& key) {
    LocalStorage storage(folder);  // one object each, as two running copies have
    for (int round = 0; round < kRounds; ++round) {
      storage.setItem(key, key + ":" + std::to_string(round));
    }
  };
  std::thread first(writer, "quillnest-theme");
  std::thread second(writer, "quillnest-idle-settings");
  first.join();
  second.join();

  const LocalStorage storage(folder);
  // The rounds run from 0 to 199, so the last write of each key must be the one left.
  EXPECT_EQ(storage.getItem("quillnest-theme"), "quillnest-theme:199");
  EXPECT_EQ(storage.getItem("quillnest-idle-settings"), "quillnest-idle-settings:199");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(path_utf8(entry.path().filename()));
  }
  // No temporary file may remain; directory order is unspecified, hence the unordered match.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("quillnest-theme", "quillnest-idle-settings"));
}

TEST_F(LocalStorageTest, UnusableFolderKeepsValuesInMemoryAndWarnsPerChange) {
  // A plain file as the parent makes creating the folder fail whatever the user's rights, even for
  // root.
  writeFile(root_ / "not-a-folder", "");
  ScopedLogCapture capture;
  LocalStorage storage(root_ / "not-a-folder" / "profile");
  EXPECT_FALSE(storage.persistent());
  // Drops the constructor's own warning, leaving one line per change for the exact list below.
  capture.clear();

  storage.setItem("quillnest-theme", "dark");
  storage.setItem("quillnest-theme", "light");
  // Removing a key that was never stored counts as a change and warns too.
  storage.removeItem("sb-abc-auth-token");
  EXPECT_EQ(storage.getItem("quillnest-theme"), "light");
  EXPECT_EQ(storage.getItem("sb-abc-auth-token"), std::nullopt);
  EXPECT_THAT(capture.texts(),
              ::testing::ElementsAre("localStorage unavailable; could not persist quillnest-theme",
                                     "localStorage unavailable; could not persist quillnest-theme",
                                     "localStorage unavailable; could not persist "
                                     "sb-abc-auth-token"));
}

TEST_F(LocalStorageTest, AFailedWriteKeepsTheValueInMemoryForItsKey) {
  const fs::path folder = root_ / "profile";
  LocalStorage storage(folder);
  storage.setItem("kept", "on disk");
  fs::remove_all(folder);  // the folder vanishes under the running program

  const ScopedLogCapture capture;
  // persistent() is still true, as only the constructor sets it, so this call tries the disk,
  // fails and falls back to memory.
  storage.setItem("quillnest-theme", "dark");
  EXPECT_EQ(storage.getItem("quillnest-theme"), "dark");
  EXPECT_TRUE(capture.contains("localStorage unavailable; could not persist quillnest-theme"));

  // Once writes work again the file takes over.
  fs::create_directories(folder);
  // Success drops the "dark" entry from memory.
  storage.setItem("quillnest-theme", "light");
  // Deleting the file behind the object's back proves the point: a leftover entry would still
  // answer "dark".
  fs::remove(folder / "quillnest-theme");
  EXPECT_EQ(storage.getItem("quillnest-theme"), std::nullopt);
}

}  // namespace
}  // namespace tallyden
