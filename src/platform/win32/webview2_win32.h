// The panel's web view on Windows: WebView2 inside the panel's client area,
// behind the same `WebView` interface as WebKitGTK on Linux.
//
// The page is served from memory on a private origin (kWebView2Origin)
// through WebResourceRequested, with the same headers as on Linux; its
// messages arrive as WebMessageReceived (refused unless the sender is that
// origin) and the host's go out with PostWebMessageAsJson. Navigation never
// leaves the origin: NavigationStarting cancels, NewWindowRequested hands
// the link to the host (the user's browser). Release builds have no context
// menu, browser keys or developer tools; no build has a status bar or zoom.
// While the panel is hidden the web view is suspended with a low memory
// target; it resumes on show. A crashed page is reloaded after a short pause,
// up to kMaxReloadsInRow times in a row (the count starts again once a page
// stayed up kStableAfter; runtime/page_recovery.h), then the panel shows an
// error with a "Try again" button instead of looping.
//
//   auto content = std::make_unique<WebView2Content>(window, loop, factory, options);
//   content->start();                       // the environment, then the controller
//   window.set_content(std::move(content));
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "platform/platform.h"
#include "platform/win32/webview2_com.h"
#include "platform/win32/window_win32.h"
#include "runtime/loop.h"
#include "runtime/page_recovery.h"

namespace tallyden::platform {

// The page's private origin on Windows (a name that can never resolve:
// nothing of it reaches the network).
inline constexpr std::wstring_view kWebView2Origin = L"https://app.tallyden.invalid";

// What CreateCoreWebView2EnvironmentWithOptions does; tests hand in fakes.
using WebView2EnvironmentFactory =
    std::function<HRESULT(const std::wstring& user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

struct WebView2Options {
  // Where the web view keeps its profile (inside the program's profile folder).
  std::wstring user_data_folder;
  // Context menu, browser keys and developer tools: test builds only.
  bool devtools = false;
  // The page's address under the origin ("index.html").
  std::string start_path = "index.html";
};

class WebView2Content final : public Win32WindowContent, public WebView {
 public:
  static constexpr int kMaxReloadsInRow = PageRecovery::kMaxReloads;
  static constexpr Millis kStableAfter = PageRecovery::kStableAfter;
  // The control id of the error's "Try again" button.
  static constexpr WORD kTryAgainId = 101;
  // The page's messages are small (the largest is a sign-in).
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

  WebView2Content(Win32Window& window, Loop& loop, WebView2EnvironmentFactory factory,
                  WebView2Options options);
  ~WebView2Content() override;
  WebView2Content(const WebView2Content&) = delete;
  WebView2Content& operator=(const WebView2Content&) = delete;

  // Creates the environment, then the controller, then loads the page; each
  // step finishes later, on the UI thread. Its failure shows in the panel.
  void start();

  void fit(const RECT& client) override;
  void take_focus() override;
  WebView* web_view() override { return this; }
  void on_command(WORD id, WORD code) override;
  void send_to_page(const std::string& message) override;
  // Closes the controller and lets the environment go (its browser and page
  // processes end); the next show builds them again. The panel shows its own
  // background until the new page paints.
  bool release_page() override;
  // A show after a release waits for the new page's first frame (page_drawn)
  // instead of showing the panel's empty background.
  bool defer_show() override { return released_; }
  void page_drawn() override { window_.reveal(); }

  // The error the panel shows instead of the page; empty while none.
  [[nodiscard]] const std::wstring& error_text() const { return error_text_; }
  [[nodiscard]] bool page_ready() const { return static_cast<bool>(view_); }
  // The error's "Try again" button, while the error shows.
  [[nodiscard]] HWND try_again_button() const {
    return error_text_.empty() ? nullptr : try_again_button_;
  }

  // The environment's answer (also what the factory's handler calls).
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);

 private:
  void configure_settings();
  void add_handlers();
  void on_visibility(bool visible);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void on_navigation_completed(bool success);
  // Reloads the page, or rebuilds the web view when its browser process went
  // or it is gone.
  void reload();
  void show_error(const std::wstring& text);
  void place_error(const RECT& client);
  void drop_view();

  Win32Window& window_;
  Loop& loop_;
  WebView2EnvironmentFactory factory_;
  WebView2Options options_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  RECT bounds_{};
  bool visible_ = false;
  PageRecovery recovery_;
  bool rebuild_next_ = false;  // the browser process went: a new web view, not a reload
  bool released_ = false;
  std::wstring error_text_;
  HWND error_label_ = nullptr;
  HWND try_again_button_ = nullptr;
  // Guards the callbacks that outlive this object inside the web view.
  std::shared_ptr<WebView2Content*> alive_;
};

// True when `uri` is on the page's private origin.
[[nodiscard]] bool is_webview2_page_uri(std::wstring_view uri);
// The path of a page URI, without query or fragment ("/index.html"); "/" for
// the origin itself.
[[nodiscard]] std::string webview2_page_path(std::wstring_view uri);
// The response headers sent with a page response (CRLF-separated).
[[nodiscard]] std::wstring webview2_response_headers(const PageResponse& response);

}  // namespace tallyden::platform
