// The executable's resources, read back by the system from a program built
// with them: the version record, the icon group and the manifest's effects.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "runtime/utf16.h"

namespace tallyden {
namespace {

// The buffer has room for the longest extended path. The call returns the length without the
// terminating null, and the resize cuts the string to it.
std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(WindowsResources, TheVersionRecordIsLanguageNeutralUnicodeWithTheProjectVersion) {
  const std::wstring path = own_path();
  DWORD ignored = 0;
  // A missing version record gives size 0, which the next assertion catches. The pointers that
  // VerQueryValueW hands out below point into this buffer, so it must stay alive and unchanged.
  std::vector<unsigned char> data(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(data.empty());
  ASSERT_NE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()),
            FALSE);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), FALSE);
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, std::string(build::kVersion) + ".0");
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_NE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length),
            FALSE);
  // The length is in bytes here, so 4 covers one pair of WORDs: language, then code page.
  ASSERT_GE(length, 4U);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 1200);    // Unicode

  const std::pair<const wchar_t*, std::string> strings[] = {
      {L"CompanyName", "tallyden"},         {L"FileDescription", "Tallyden"},
      {L"FileVersion", build::kVersion},    {L"ProductName", "Tallyden"},
      {L"ProductVersion", build::kVersion},
  };
  for (const auto& [name, expected] : strings) {
    // The block is named by that pair in hexadecimal: language 0000 and code page 1200, which is
    // 04b0.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    wchar_t* value = nullptr;
    ASSERT_NE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length),
              FALSE)
        << utf8_from_wide(name);
    EXPECT_EQ(utf8_from_wide(value), expected);
  }
}

TEST(WindowsResources, TheIconGroupHoldsSixPngImagesFrom16To256) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, group)));
  // The group starts with a 6-byte header whose last two bytes are the image count, low byte
  // first. Entries of 14 bytes follow, each with the width at byte 0, the bits per pixel at 6 and
  // the image's resource id at 12.
  const int count = dir[4] | (dir[5] << 8);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const unsigned char* entry = dir + 6 + static_cast<std::ptrdiff_t>(i) * 14;
    EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << "bits per pixel of image " << i;
    const int id = entry[12] | (entry[13] << 8);
    HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
    ASSERT_NE(image, nullptr);
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, image)));
    // A PNG file begins with one non-text byte before these three letters, hence the offset of 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG") << "image " << i;
    // The width has a single byte, so 256 does not fit and is stored as 0.
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  // The shell finds it as the program's icon.
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  // The icon was loaded without the shared flag, so the caller owns it.
  if (icon != nullptr) DestroyIcon(icon);
}

TEST(WindowsResources, TheManifestMakesTheProcessPerMonitorDpiAware) {
  // Nothing in this program asks for it: the manifest alone does.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  // Resource data has no terminating null, so the length must come from SizeofResource.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                         SizeofResource(nullptr, manifest));
  // Plain substring checks, so the layout and order of the manifest's elements do not matter.
  for (const char* part :
       {"Microsoft.Windows.Common-Controls", "6.0.0.0", "PerMonitorV2", "true/pm", "asInvoker"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace tallyden
