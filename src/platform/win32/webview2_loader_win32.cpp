// WebView2 as the panel's web view: WebView2Loader.dll, shipped beside
// tallyden.exe, is loaded at run time and finds the installed runtime.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "WebView2.h"
#include "build_config.h"
#include "config/identity.h"
#include "platform/win32/panel_web_view.h"
#include "platform/win32/webview2_win32.h"
#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The DLL's two entry points. Both stay null when the DLL does not load, and one alone is null
// when the DLL lacks that export.
struct Loader {
  CreateEnvironment create = nullptr;
  GetVersion version = nullptr;
};

constexpr std::string_view kRuntimeMissing =
    "Tallyden needs the Microsoft Edge WebView2 Runtime to draw its window, and it is not "
    "installed on this computer.\n\nInstall the Evergreen WebView2 Runtime from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start Tallyden again.";

constexpr std::string_view kLoaderMissing =
    "Tallyden cannot draw its window: WebView2Loader.dll is missing or damaged in the "
    "program's folder.\n\nInstall Tallyden again.";

// The folder of the running executable, or an empty path when Windows cannot tell.
std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    // A path that does not fit is cut and the buffer's size is returned, so only a smaller result
    // is whole. A path of 300 units returns 260 in the first round, then 300 in the second, with
    // room for 520.
    if (got < path.size()) {
      path.resize(got);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// Loaded once from the program's own folder, never from the search path;
// kept for the life of the process.
const Loader* loader() {
  // A static local runs this once, even with several threads calling. A failure is kept as well: a
  // DLL put in place later is not noticed until the next start.
  static const Loader loaded = [] {
    Loader out;
    const std::filesystem::path dll = program_folder() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return out;
    // The step through void* avoids the compiler's warning about casts between unrelated function
    // types.
    out.create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    out.version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
        GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    return out;
  }();
  // Both or none, so callers may use either pointer without testing it.
  return loaded.create != nullptr && loaded.version != nullptr ? &loaded : nullptr;
}

}  // namespace

bool web_view_skipped_for_tests() {
  if (!build::kTestHooks) return false;
  const char* value = std::getenv("TALLYDEN_TEST_WITHOUT_WEBVIEW");
  return value != nullptr && std::string_view(value) == "1";
}

// Empty when nothing stands in the way, otherwise the text to show the user. A missing loader DLL
// and a missing runtime get different texts, because they are mended differently.
std::optional<std::string> web_view_missing() {
  if (web_view_skipped_for_tests()) return std::nullopt;
  const Loader* dll = loader();
  if (dll == nullptr) return std::string(kLoaderMissing);
  LPWSTR version = nullptr;
  const HRESULT found = dll->version(nullptr, &version);
  // The call must succeed and also hand back a string; one without the other counts as not
  // installed.
  const bool installed = SUCCEEDED(found) && version != nullptr;
  if (version != nullptr) {
    log::info("webview: WebView2 runtime " + utf8_from_wide(version));
    CoTaskMemFree(version);
  }
  if (!installed) return std::string(kRuntimeMissing);
  return std::nullopt;
}

// True means the start was asked for, not that a page is showing. The environment and the
// controller come later through callbacks, and their failures appear in the panel, not in `error`.
bool attach_panel_web_view(Win32Window& window, Loop& loop, std::string& error) {
  if (web_view_skipped_for_tests()) {
    log::warn("webview: skipped (TALLYDEN_TEST_WITHOUT_WEBVIEW=1); the panel stays empty");
    return true;
  }
  const Loader* dll = loader();
  if (dll == nullptr) {
    error = std::string(kLoaderMissing);
    return false;
  }
  // The web view's profile lives in the program's profile folder.
  const std::filesystem::path data = defaultProfileFolder() / L"webview";
  std::error_code failed;
  // A folder that is already there is not an error.
  std::filesystem::create_directories(data, failed);
  if (failed) {
    error = "cannot create the web view's folder " + path_utf8(data) + ": " + failed.message();
    return false;
  }
  CreateEnvironment create = dll->create;
  auto content = std::make_unique<WebView2Content>(
      window, loop,
      [create](const std::wstring& folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // The null folder means the installed runtime is used rather than one shipped with the
        // program; the null options mean the defaults.
        return create(nullptr, folder.c_str(), nullptr, done);
      },
      WebView2Options{.user_data_folder = data.wstring(),
                      .devtools = config::kPanelWindow.devtools,
                      .start_path = std::string(config::kPanelWindow.url)});
  content->start();
  window.set_content(std::move(content));
  return true;
}

}  // namespace tallyden::platform
