/*
 * Runs the login item and the update installer without touching a real registry or starting a
 * process. The login item tests seed the public maps of MemoryRegistry, call the item, then read
 * the maps back to see what it wrote. The installer tests compare built command lines with literal
 * text, and lambdas that append to an event list take the place of launching and exiting. Each
 * test makes its own registry or list, so nothing carries over between tests.
 */
#include "config/login_item_windows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/updater_windows.h"

namespace tallyden {
namespace {

using Bytes = std::vector<unsigned char>;

// Holds values under (key, name) pairs and tracks separately which keys exist, because the
// approval write depends on the key being there already. Seeding a map directly does not create
// its key.
class MemoryRegistry final : public WindowsRegistry {
 public:
  [[nodiscard]] std::optional<std::string> read_string(const std::string& key,
                                                       const std::string& name) const override {
    const auto it = strings.find({key, name});
    // The explicit std::optional gives both branches a common type; std::nullopt and a plain
    // string have none.
    return it == strings.end() ? std::nullopt : std::optional(it->second);
  }
  [[nodiscard]] std::optional<Bytes> read_binary(const std::string& key,
                                                 const std::string& name) const override {
    const auto it = binaries.find({key, name});
    return it == binaries.end() ? std::nullopt : std::optional(it->second);
  }
  bool write_string(const std::string& key, const std::string& name,
                    const std::string& value) override {
    keys.insert(key);
    strings[{key, name}] = value;
    return true;
  }
  bool write_binary_if_key_exists(const std::string& key, const std::string& name,
                                  const Bytes& value) override {
    // Refuses without storing anything, so a test must put the key into `keys` before an approval
    // record can be written.
    if (!keys.contains(key)) return false;
    binaries[{key, name}] = value;
    return true;
  }
  bool delete_value(const std::string& key, const std::string& name) override {
    // The erase count is 0 or 1, so a missing value gives false, as the interface asks.
    return strings.erase({key, name}) > 0;
  }

  std::set<std::string> keys;
  std::map<std::pair<std::string, std::string>, std::string> strings;
  std::map<std::pair<std::string, std::string>, Bytes> binaries;
};

constexpr const char* kExe = R"(C:\Users\ana\AppData\Local\Tallyden\tallyden.exe)";

// The table walks the edges of the approval rule. The 12-byte "switched off" record has non-zero
// bytes at 4 to 11, so it disables. Seven bytes are too few to count, whatever they hold. In the
// nine-byte record the last eight are bytes 1 to 8, all zero, so the leading 3 has no effect. With
// exactly eight bytes the whole record is examined, and the final 1 disables.
TEST(WindowsLoginItem, ReadsTheRunValueAndTheApprovalRecord) {
  const struct {
    const char* name;
    bool run_value;
    std::optional<Bytes> approval;
    bool enabled;
  } cases[] = {
      {"no value", false, std::nullopt, false},
      {"value, no record", true, std::nullopt, true},
      {"approved", true, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"switched off", true, Bytes{3, 0, 0, 0, 0x10, 0x2a, 0x7c, 0x51, 0x3b, 0x91, 0xd9, 0x01},
       false},
      {"short record", true, Bytes{3, 1, 1, 1, 1, 1, 1}, true},
      {"odd byte only in the first", true, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"eight bytes, last set", true, Bytes{0, 0, 0, 0, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    MemoryRegistry registry;
    // Seeded directly rather than through enable(), so that only the reading side is under test.
    if (c.run_value) registry.strings[{kRunKey, "Tallyden"}] = kExe;
    if (c.approval) registry.binaries[{kStartupApprovedKey, "Tallyden"}] = *c.approval;
    EXPECT_EQ(WindowsLoginItem(registry, "Tallyden", kExe).is_enabled(), c.enabled) << c.name;
  }
}

// The steps build on one registry and must stay in this order.
TEST(WindowsLoginItem, EnableApprovesAndDisableKeepsTheRecord) {
  MemoryRegistry registry;
  WindowsLoginItem item(registry, "Tallyden", kExe);
  // There is no Run value yet, so there is nothing to remove.
  EXPECT_THROW(item.disable(), LoginItemError);

  item.enable();  // no approval key yet: only the Run value
  EXPECT_EQ(registry.strings.at({kRunKey, "Tallyden"}), kExe);
  EXPECT_TRUE(registry.binaries.empty());

  // Until this key exists write_binary_if_key_exists() refuses, and the second enable() could not
  // replace the record.
  registry.keys.insert(kStartupApprovedKey);
  // The last eight bytes are 1 to 8, so the item reads as off although the first enable() left its
  // Run value in place.
  registry.binaries[{kStartupApprovedKey, "Tallyden"}] = Bytes{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(item.is_enabled());
  item.enable();
  EXPECT_EQ(registry.binaries.at({kStartupApprovedKey, "Tallyden"}),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(item.is_enabled());

  item.disable();
  // The record left behind still approves, so the answer comes from the missing Run value alone.
  EXPECT_FALSE(item.is_enabled());
  EXPECT_TRUE(registry.binaries.contains({kStartupApprovedKey, "Tallyden"}));
}

// A setup program is run directly, while an installer package is handed to msiexec.exe in the
// system folder. The upper-case .MSI shows that the extension's case does not matter, and the two
// spellings of the system folder show that a trailing backslash is not doubled.
TEST(WindowsInstaller, CommandLinesOfEachKind) {
  const InstallerCommand setup = windows_installer_command(
      R"(C:\Users\ana\AppData\Local\Temp\tallyden-update-x\Tallyden_1.0.5_x64-setup.exe)",
      R"(C:\Windows\System32)");
  EXPECT_EQ(setup.program,
            R"(C:\Users\ana\AppData\Local\Temp\tallyden-update-x\Tallyden_1.0.5_x64-setup.exe)");
  EXPECT_EQ(setup.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE"}));

  const InstallerCommand msi =
      windows_installer_command(R"(C:\Temp\u\Tallyden 1.0.5.MSI)", R"(C:\Windows\System32\)");
  EXPECT_EQ(msi.program, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msi.arguments,
            (std::vector<std::string>{"/i", R"(C:\Temp\u\Tallyden 1.0.5.MSI)", "/passive",
                                      "/promptrestart", "AUTOLAUNCHAPP=True"}));
  EXPECT_EQ(join_windows_command_line(msi.arguments),
            R"(/i "C:\Temp\u\Tallyden 1.0.5.MSI" /passive /promptrestart AUTOLAUNCHAPP=True)");
}

// Quotes are added for an empty argument, a space or a quote. Backslashes are doubled only where a
// quote follows: the one ending "C:\dir with space\" would otherwise escape the closing quote, and
// a\"b needs three, two for its own backslash and one for the quote.
TEST(WindowsInstaller, JoinsArgumentsSoTheyParseBack) {
  const struct {
    std::vector<std::string> arguments;
    const char* line;
  } cases[] = {
      {{"/P", "/R", "/UPDATE"}, "/P /R /UPDATE"},
      {{""}, R"("")"},
      {{"a b"}, R"("a b")"},
      {{R"(C:\dir with space\)"}, R"("C:\dir with space\\")"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(C:\no\quotes\needed)"}, R"(C:\no\quotes\needed)"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_windows_command_line(c.arguments), c.line);
}

TEST(WindowsInstaller, StartsTheInstallerThenExits) {
  std::vector<std::string> events;
  // Captured by reference, so changing it later changes what the same installer's launcher
  // reports.
  bool started = true;
  WindowsUpdateInstaller installer(R"(C:\Windows\System32)",
                                   [&](const InstallerCommand& command) {
                                     events.push_back("open " + command.program + " " +
                                                      join_windows_command_line(command.arguments));
                                     return started;
                                   },
                                   [&] { events.emplace_back("exit"); });
  // The setup runs from the download's folder after the program ends: it stays.
  const auto discard = [&] { events.emplace_back("discard"); };
  installer.install("C:/Temp/u/Tallyden_1.0.5_x64-setup.exe", {}, discard);
  // Comparing the whole list checks the order and also that discard was not called.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "open C:/Temp/u/Tallyden_1.0.5_x64-setup.exe /P /R /UPDATE", "exit"}));
  // Emptied so that the next comparison sees the refused launch alone.
  events.clear();
  started = false;  // the shell refused: the program keeps running
  EXPECT_THROW(installer.install("C:/Temp/u/Tallyden_1.0.5_x64.msi", {}, discard), UpdateError);
  // After a refusal the list holds neither "exit" nor "discard".
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          R"(open C:\Windows\System32\msiexec.exe /i C:/Temp/u/Tallyden_1.0.5_x64.msi /passive /promptrestart AUTOLAUNCHAPP=True)"}));
}

}  // namespace
}  // namespace tallyden
