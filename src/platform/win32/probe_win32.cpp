// Test support: looks at a running Tallyden from outside, through the same
// Win32 calls any automation tool would use, and prints one line per question
// on standard output (UTF-8). The GUI scripts run it next to the program in
// the same Wine desktop.
//
//   probe window        "visible|hidden X Y W H TITLE" of the panel's frame, or "none"
//   probe work-area     "X Y W H" of the primary monitor's work area
//   probe taskbar       "X Y W H" of the taskbar, or "none"
//   probe tray          "present" when a tray icon window exists, or "none"
//   probe tray-program  the program file of the process that owns it, or "none"
//   probe menu          "X Y W H" of the open popup menu, or "none"
//   probe version FILE  the version record: fixed versions, then NAME=VALUE lines
//   probe icons FILE    the sizes in icon group 32512, e.g. "16 24 32 48 64 256"
//   probe message       the text of the program's open message box (its lines as
//                       they are), or "none"
//   probe dismiss       presses the open message box's OK; "none" when there is none
//   probe trust-root PEM   adds a test CA to the user's trusted roots (a
//                          throw-away prefix only), prints "trusted"
#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/utf16.h"

namespace {

using tallyden::utf8_from_wide;
using tallyden::wide_from_utf8;

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

int window() {
  HWND panel = FindWindowW(L"TallydenWindow", nullptr);
  RECT frame{};
  if (panel == nullptr || GetWindowRect(panel, &frame) == FALSE) {
    print("none");
    return 0;
  }
  wchar_t title[256] = {};
  GetWindowTextW(panel, title, 255);
  print(std::string(IsWindowVisible(panel) != FALSE ? "visible " : "hidden ") + rect_text(frame) +
        " " + utf8_from_wide(title));
  return 0;
}

int work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info) == FALSE) {
    return 1;
  }
  print(rect_text(info.rcWork));
  return 0;
}

int taskbar() {
  HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT r{};
  if (bar == nullptr || GetWindowRect(bar, &r) == FALSE) {
    print("none");
    return 0;
  }
  print(rect_text(r));
  return 0;
}

int tray() {
  print(FindWindowW(L"TallydenTrayWindow", nullptr) != nullptr ? "present" : "none");
  return 0;
}

int tray_program() {
  HWND tray = FindWindowW(L"TallydenTrayWindow", nullptr);
  DWORD process_id = 0;
  if (tray == nullptr || GetWindowThreadProcessId(tray, &process_id) == 0) {
    print("none");
    return 0;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return 1;
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  const BOOL got = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (got == FALSE) return 1;
  print(utf8_from_wide(std::wstring(path, size)));
  return 0;
}

int menu() {
  // The system's popup menu window class.
  for (HWND popup = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); popup != nullptr;
       popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)) {
    RECT r{};
    if (IsWindowVisible(popup) != FALSE && GetWindowRect(popup, &r) != FALSE) {
      print(rect_text(r));
      return 0;
    }
  }
  print("none");
  return 0;
}

// The system's dialog class, titled as the program titles its message boxes.
HWND message_box() {
  for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"Tallyden"); box != nullptr;
       box = FindWindowExW(nullptr, box, L"#32770", L"Tallyden")) {
    if (IsWindowVisible(box) != FALSE) return box;
  }
  return nullptr;
}

int message() {
  HWND box = message_box();
  if (box == nullptr) {
    print("none");
    return 0;
  }
  // The message is the box's static text (buttons and the icon aside).
  for (HWND child = FindWindowExW(box, nullptr, L"Static", nullptr); child != nullptr;
       child = FindWindowExW(box, child, L"Static", nullptr)) {
    const int length = GetWindowTextLengthW(child);
    if (length <= 0) continue;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), length + 1)));
    print(utf8_from_wide(text));
  }
  return 0;
}

int dismiss() {
  HWND box = message_box();
  if (box == nullptr) {
    print("none");
    return 1;
  }
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}

int version(const std::wstring& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) {
    print("none");
    return 1;
  }
  std::vector<unsigned char> data(size);
  if (GetFileVersionInfoW(file.c_str(), 0, size, data.data()) == FALSE) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) == FALSE) {
    return 1;
  }
  auto dotted = [](DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
  };
  print("FixedFileVersion=" + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
  print("FixedProductVersion=" + dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translations), &length) == FALSE ||
      length < sizeof(Translation)) {
    return 1;
  }
  char block[16];
  std::snprintf(block, sizeof(block), "%04x%04x", translations->language, translations->code_page);
  print(std::string("Translation=") + block);
  for (const char* name :
       {"CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"}) {
    const std::wstring query =
        wide_from_utf8(std::string("\\StringFileInfo\\") + block + "\\" + name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) !=
        FALSE) {
      print(std::string(name) + "=" + utf8_from_wide(value));
    }
  }
  return 0;
}

int icons(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // group
  if (found == nullptr) {
    print("none");
    return 1;
  }
  const auto* group = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  // GRPICONDIR: reserved, type, count (WORD each), then 14-byte entries
  // starting with width and height (0 means 256) and ending with the id.
  const WORD count = static_cast<WORD>(group[4] | (group[5] << 8));
  std::string sizes;
  for (WORD i = 0; i < count; ++i) {
    const unsigned char* entry = group + 6 + std::ptrdiff_t{i} * 14;
    const int width = entry[0] == 0 ? 256 : entry[0];
    const WORD bits = static_cast<WORD>(entry[6] | (entry[7] << 8));
    if (!sizes.empty()) sizes += ' ';
    sizes += std::to_string(width) + "x" + std::to_string(bits);
  }
  print(sizes);
  FreeLibrary(module);
  return 0;
}

// The local service's test CA, so that WinHTTP accepts its certificate.
int trust_root(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (pem.empty() ||
      CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           nullptr, &size, nullptr, nullptr) == FALSE) {
    print("not a PEM certificate");
    return 1;
  }
  std::vector<BYTE> der(size);
  if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           der.data(), &size, nullptr, nullptr) == FALSE) {
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return 1;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  if (added == FALSE) return 1;
  print("trusted");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"window") return window();
  if (command == L"work-area") return work_area();
  if (command == L"taskbar") return taskbar();
  if (command == L"tray") return tray();
  if (command == L"menu") return menu();
  if (command == L"tray-program") return tray_program();
  if (command == L"version" && argc > 2) return version(argv[2]);
  if (command == L"icons" && argc > 2) return icons(argv[2]);
  if (command == L"trust-root" && argc > 2) return trust_root(argv[2]);
  if (command == L"message") return message();
  if (command == L"dismiss") return dismiss();
  std::fputs(
      "usage: probe window|work-area|taskbar|tray|tray-program|menu|message|dismiss|version FILE|"
      "icons FILE|trust-root PEM\n",
      stderr);
  return 2;
}
