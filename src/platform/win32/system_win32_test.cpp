// The Win32 system layer against the real system (under Wine here): the
// current user's registry through the login item, the input clock, and the
// executable's path from folders whose names are not ASCII.
#include "platform/win32/system_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/login_item_windows.h"
#include "platform/win32/registry_win32.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

// A name of our own, so that the test never touches a real "Tallyden" item.
std::string item_name() {
  return "Tallyden test " + std::to_string(GetCurrentProcessId());
}

void delete_key(const char* key) {
  RegDeleteKeyW(HKEY_CURRENT_USER, wide_from_utf8(key).c_str());
}

TEST(Win32Registry, LoginItemRoundTripsThroughRunAndStartupApproved) {
  Win32Registry registry;
  const std::string name = item_name();
  const std::string target = "C:\\Zo\xC3\xAB \xC5\x81ukasz \xE5\xB1\xB1\xE7\x94\xB0\\tallyden.exe";
  WindowsLoginItem item(registry, name, target);
  (void)registry.delete_value(kRunKey, name);
  EXPECT_FALSE(item.is_enabled());
  EXPECT_THROW(item.disable(), LoginItemError);

  // Without the approval key, only the Run value is written.
  delete_key(kStartupApprovedKey);
  item.enable();
  EXPECT_EQ(registry.read_string(kRunKey, name), target);
  EXPECT_EQ(registry.read_binary(kStartupApprovedKey, name), std::nullopt);
  EXPECT_TRUE(item.is_enabled());

  // With it, enable marks the item approved: 2 and eleven zeros.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide_from_utf8(kStartupApprovedKey).c_str(), 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  item.enable();
  std::vector<unsigned char> approved(12, 0);
  approved[0] = 2;
  EXPECT_EQ(registry.read_binary(kStartupApprovedKey, name), approved);

  // Switched off in the system's startup settings: not enabled until enabled again.
  std::vector<unsigned char> switched_off(12, 0);
  switched_off[0] = 3;
  switched_off[11] = 1;
  ASSERT_TRUE(registry.write_binary_if_key_exists(kStartupApprovedKey, name, switched_off));
  EXPECT_FALSE(item.is_enabled());
  item.enable();
  EXPECT_TRUE(item.is_enabled());

  item.disable();
  EXPECT_EQ(registry.read_string(kRunKey, name), std::nullopt);
  EXPECT_FALSE(item.is_enabled());
  EXPECT_TRUE(registry.delete_value(kStartupApprovedKey, name));
  EXPECT_FALSE(registry.delete_value(kStartupApprovedKey, name));
}

TEST(Win32Registry, ValuesOfAnotherTypeAreNotReadAsStrings) {
  Win32Registry registry;
  const std::string key = R"(Software\Tallyden tests)";
  ASSERT_TRUE(registry.write_string(key, "text", "value"));
  EXPECT_EQ(registry.read_binary(key, "text"), std::nullopt);
  EXPECT_EQ(registry.read_string(key, "missing"), std::nullopt);
  EXPECT_FALSE(registry.write_binary_if_key_exists(R"(Software\Tallyden tests\absent)", "b", {1}));
  delete_key(key.c_str());
}

TEST(Win32System, InputTicksComeFromTheSystemOrTheTestOverride) {
  Win32System system;
  const auto ticks = system.input_ticks();
  ASSERT_TRUE(ticks);
  // Some input time in the past (or now): never in the future.
  EXPECT_LT(ticks->now - ticks->last_input, 0x80000000U);

  system.override_idle_seconds(300);
  const auto away = system.input_ticks();
  ASSERT_TRUE(away);
  EXPECT_EQ(away->now - away->last_input, 300'000U);
  system.override_idle_seconds(std::nullopt);
  EXPECT_LT(system.input_ticks()->now - system.input_ticks()->last_input, 0x80000000U);
}

// The child half of the next test: a copy of this program, started from
// another folder, writes what it takes to be its own path.
TEST(Win32SystemChild, WritesItsExecutablePath) {
  wchar_t out[32768] = {};
  if (GetEnvironmentVariableW(L"TALLYDEN_EXE_PATH_OUT", out, 32767) == 0) {
    GTEST_SKIP() << "runs only as the copy started by ExecutablePath tests";
  }
  const auto path = Win32System().executable_path();
  ASSERT_TRUE(path);
  std::ofstream(std::filesystem::path(out), std::ios::binary) << *path;
}

// Copies this test program to `folder` (UTF-16), runs the child test there,
// and answers the path it wrote, or nothing when it could not run.
std::optional<std::string> path_seen_from(const std::wstring& folder) {
  const std::wstring self = module_path_utf16();
  // One level at a time, in the long-path form: the shell's helper stops at MAX_PATH.
  for (std::size_t end = folder.find(L'\\', 3);; end = folder.find(L'\\', end + 1)) {
    const std::wstring level = L"\\\\?\\" + folder.substr(0, end);
    if (CreateDirectoryW(level.c_str(), nullptr) == FALSE &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::nullopt;
    }
    if (end == std::wstring::npos) break;
  }
  const std::wstring copy = folder + L"\\copy.exe";
  if (CopyFileW(self.c_str(), (L"\\\\?\\" + copy).c_str(), FALSE) == FALSE) return std::nullopt;
  const std::wstring out = folder + L"\\path.txt";
  SetEnvironmentVariableW(L"TALLYDEN_EXE_PATH_OUT", out.c_str());
  std::wstring command = L"\"" + copy + L"\" --gtest_filter=Win32SystemChild.*";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const std::wstring long_form = L"\\\\?\\" + copy;
  const BOOL started = CreateProcessW(long_form.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(L"TALLYDEN_EXE_PATH_OUT", nullptr);
  if (started == FALSE) return std::nullopt;
  WaitForSingleObject(process.hProcess, 60'000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(std::filesystem::path(out), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

std::wstring temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(n);
  return buffer + L"tallyden-exe-path-" + std::to_wstring(GetCurrentProcessId());
}

TEST(Win32System, ExecutablePathFromANonAsciiFolderIsUtf8) {
  const std::wstring folder = temp_folder() + L"\\Zo\u00EB \u0141ukasz \u5C71\u7530";
  const auto seen = path_seen_from(folder);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, utf8_from_wide(folder + L"\\copy.exe"));
  EXPECT_NE(seen->find("Zo\xC3\xAB \xC5\x81ukasz \xE5\xB1\xB1\xE7\x94\xB0"), std::string::npos);
}

TEST(Win32System, ExecutablePathLongerThanMaxPathIsWhole) {
  std::wstring folder = temp_folder();
  while (folder.size() < MAX_PATH + 40) folder += L"\\a-rather-long-folder-name";
  auto seen = path_seen_from(folder);
  if (!seen) GTEST_SKIP() << "this system does not start programs from paths this long";
  // Started through the long-path form, the system may report it so.
  if (seen->starts_with("\\\\?\\")) seen->erase(0, 4);
  EXPECT_EQ(*seen, utf8_from_wide(folder + L"\\copy.exe"));
}

}  // namespace
}  // namespace tallyden::platform
