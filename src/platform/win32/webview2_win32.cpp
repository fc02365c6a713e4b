/*
 * Fills the panel with a WebView2 view and stands between its page and the program. start() asks
 * for an environment, on_environment() for a controller, and on_controller() sets the view up and
 * navigates. These steps end in callbacks, so those that need the content hold a weak pointer and
 * do nothing once it is gone. Requests to the page's own origin, messages and outside links go to
 * the window's hooks. Crashes go to recovery_, which leads back to reload() or to an error with a
 * "Try again" button. Hiding the panel suspends the view; release_page() drops it until the next
 * show.
 */
#include "platform/win32/webview2_win32.h"

#include <shlwapi.h>

#include <cstdio>
#include <utility>

#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

// For example 0x80004005 for E_FAIL. "0x" and eight digits take 10 characters and the NUL one
// more, so 16 are enough.
std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The error text's margin inside the panel, and the "Try again" button's size,
// in pixels at 96 DPI.
constexpr int kErrorMargin = 24;
constexpr int kButtonWidth = 112;
constexpr int kButtonHeight = 30;

}  // namespace

// The comparison is exact, including upper and lower case. A '?' or '#' straight after the origin
// is refused too; a slash must come first.
bool is_webview2_page_uri(std::wstring_view uri) {
  // The origin, then the end or a path: "https://app.tallyden.invalid.evil/" is not ours.
  if (!uri.starts_with(kWebView2Origin)) return false;
  const std::wstring_view rest = uri.substr(kWebView2Origin.size());
  return rest.empty() || rest.front() == L'/';
}

// The path without query and fragment: the origin followed by "/app.js?v=2#top" gives "/app.js".
// Call it only with a URI that is_webview2_page_uri() accepts, since substr() throws on one
// shorter than the origin. Percent escapes are left as they are.
std::string webview2_page_path(std::wstring_view uri) {
  std::wstring_view rest = uri.substr(kWebView2Origin.size());
  rest = rest.substr(0, std::min(rest.find_first_of(L"?#"), rest.size()));
  if (rest.empty()) return "/";
  return utf8_from_wide(rest);
}

// The header lines for one answer, parted by CRLF with none after the last. A policy in the
// response replaces the default one whole; the two are not merged.
std::wstring webview2_response_headers(const PageResponse& response) {
  const std::string policy =
      response.policy.empty() ? std::string(config::kContentSecurityPolicy) : response.policy;
  // no-store: the page is inside the executable; after an update the web
  // view must not show the old one from its cache.
  return wide_from_utf8("Content-Type: " + response.content_type + "\r\nContent-Security-Policy: " +
                        policy + "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
}

// Only notes the window's present state and subscribes to its changes; nothing of WebView2 exists
// until start().
WebView2Content::WebView2Content(Win32Window& window, Loop& loop,
                                 WebView2EnvironmentFactory factory, WebView2Options options)
    : window_(window),
      loop_(loop),
      factory_(std::move(factory)),
      options_(std::move(options)),
      visible_(IsWindowVisible(window.hwnd()) != FALSE),
      recovery_(loop, {.reload = [this] { reload(); },
                       .give_up =
                           [this] {
                             // The view goes first, or it would lie over the error's controls.
                             // With view_ empty, a later reload() also builds everything anew
                             // instead of reloading a broken view.
                             drop_view();
                             show_error(
                                 L"Tallyden's window stopped working several times in a row.\n\n"
                                 L"Try again. If this keeps happening, quit Tallyden from its tray "
                                 L"icon and start it again, or repair the Microsoft Edge WebView2 "
                                 L"Runtime.");
                           }}),
      alive_(std::make_shared<WebView2Content*>(this)) {
  // Kept for the controller, which does not exist yet, and for placing an error before the first
  // fit().
  GetClientRect(window.hwnd(), &bounds_);
  // The window may still hold this callback after the content is gone. alive_ owns only a pointer
  // to the content, not the content itself, so holding it never prolongs the content's life.
  std::weak_ptr<WebView2Content*> alive = alive_;
  window.on_visibility_changed([alive](bool visible) {
    if (auto self = alive.lock(); self && *self != nullptr) (*self)->on_visibility(visible);
  });
}

WebView2Content::~WebView2Content() {
  *alive_ = nullptr;
  // The pointer in alive_ is already null here, so a callback that runs while the view closes does
  // not reach a half-destroyed object.
  drop_view();
  // The controls are children of the panel's window, and Windows destroys them with it. When the
  // window went first, the handles are stale and must not be destroyed again.
  if (error_label_ != nullptr && IsWindow(error_label_) != FALSE) DestroyWindow(error_label_);
  if (try_again_button_ != nullptr && IsWindow(try_again_button_) != FALSE) {
    DestroyWindow(try_again_button_);
  }
}

// Begins the chain of callbacks. It is also the way back after drop_view(), from reload() and from
// on_visibility(), so it relies on nothing left from an earlier view.
void WebView2Content::start() {
  std::weak_ptr<WebView2Content*> alive = alive_;
  // This reference ends with the function. By COM's rules the callee adds its own for as long as
  // it waits to call the handler.
  auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
      [alive](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        auto self = alive.lock();
        if (!self || *self == nullptr) return S_OK;
        return (*self)->on_environment(result, environment);
      });
  const HRESULT started = factory_(options_.user_data_folder, done.get());
  // A start that fails at once takes the same path as one that fails later, so the error is shown
  // from one place.
  if (FAILED(started)) (void)on_environment(started, nullptr);
}

// Second step. It returns S_OK even after a failure, because the failure has been dealt with here
// by showing it.
HRESULT WebView2Content::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    log::error("webview: no WebView2 environment (" + hresult_text(result) + ")");
    show_error(L"Tallyden could not start its web view (error " +
               wide_from_utf8(hresult_text(result)) +
               L").\n\nQuit Tallyden from its tray icon and start it again.");
    return S_OK;
  }
  // The argument is only lent for this call, so a reference is added. on_resource() needs the
  // environment later to make its responses.
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  std::weak_ptr<WebView2Content*> alive = alive_;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                           ICoreWebView2Controller*>(
      [alive](HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
        auto self = alive.lock();
        if (!self || *self == nullptr) return S_OK;
        return (*self)->on_controller(created, controller);
      });
  const HRESULT asked = environment->CreateCoreWebView2Controller(window_.hwnd(), done.get());
  if (FAILED(asked)) (void)on_controller(asked, nullptr);
  return S_OK;
}

// Last step: takes the controller and its view, sets them up and loads the page. Nothing is stored
// before both are known to exist, so a failure leaves controller_ and view_ as they were.
HRESULT WebView2Content::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  Com<ICoreWebView2> view;
  if (SUCCEEDED(result) && controller != nullptr) {
    // The result replaces the controller's own, so the check below covers a failure of either.
    result = controller->get_CoreWebView2(view.put());
  }
  if (FAILED(result) || !view) {
    log::error("webview: no WebView2 controller (" + hresult_text(result) + ")");
    show_error(L"Tallyden could not start its web view (error " +
               wide_from_utf8(hresult_text(result)) +
               L").\n\nQuit Tallyden from its tray icon and start it again.");
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  view_ = std::move(view);
  if (error_label_ != nullptr) ShowWindow(error_label_, SW_HIDE);
  if (try_again_button_ != nullptr) ShowWindow(try_again_button_, SW_HIDE);
  // An empty text tells on_command() that no error is showing, so a late click on the button does
  // nothing.
  error_text_.clear();

  // Transparent: until the page paints, the panel's own background shows.
  if (auto controller2 =
          query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2)) {
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }
  // The panel may have been resized or hidden while the controller was being made. fit() and
  // on_visibility() noted it, and it is applied now.
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  configure_settings();
  // Runs in each new document before the page's own scripts, so it is there again after a reload.
  view_->AddScriptToExecuteOnDocumentCreated(
      wide_from_utf8(window_.page_hooks().init_script).c_str(), nullptr);
  const std::wstring origin(kWebView2Origin);
  // Without a filter the view raises no WebResourceRequested event, and on_resource() would not be
  // called.
  view_->AddWebResourceRequestedFilter((origin + L"/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  add_handlers();
  // Navigation comes after the script, the filter and the handlers: the first load would otherwise
  // go past them.
  view_->Navigate((origin + L"/" + wide_from_utf8(options_.start_path)).c_str());
  // Made while the panel is hidden (a start at login): it loads, then sleeps.
  if (!visible_) on_visibility(false);
  return S_OK;
}

// The first group is in the basic interface. The others came with later runtimes, so each is
// queried for and left at its default when the runtime does not have it.
void WebView2Content::configure_settings() {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
  // One switch for the developer tools, the browser's context menu and its shortcut keys.
  const BOOL tools = options_.devtools ? TRUE : FALSE;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_AreDevToolsEnabled(tools);
  // The page draws its own menus; the browser's (reload, back) has no place here.
  settings->put_AreDefaultContextMenusEnabled(tools);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  if (auto s3 = query<ICoreWebView2Settings3>(settings.get(), IID_ICoreWebView2Settings3)) {
    // Reload, find, print, zoom and the developer keys.
    s3->put_AreBrowserAcceleratorKeysEnabled(tools);
  }
  if (auto s4 = query<ICoreWebView2Settings4>(settings.get(), IID_ICoreWebView2Settings4)) {
    // The sign-in form's password is the service's business, not the browser's.
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto s5 = query<ICoreWebView2Settings5>(settings.get(), IID_ICoreWebView2Settings5)) {
    s5->put_IsPinchZoomEnabled(FALSE);
  }
  if (auto s6 = query<ICoreWebView2Settings6>(settings.get(), IID_ICoreWebView2Settings6)) {
    s6->put_IsSwipeNavigationEnabled(FALSE);
  }
}

void WebView2Content::add_handlers() {
  std::weak_ptr<WebView2Content*> alive = alive_;
  // Null once the content is gone or is being destroyed. The result is good only within the
  // callback that asked for it, so handlers keep a copy of this function rather than the pointer.
  auto self_of = [alive]() -> WebView2Content* {
    auto self = alive.lock();
    return self ? *self : nullptr;
  };
  // Every registration writes over the same token. It is not needed afterwards, since no handler
  // is removed singly; they end with the view.
  EventRegistrationToken token{};
  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                   IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebResourceRequestedEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            WebView2Content* self = self_of();
            return self != nullptr ? self->on_resource(args) : S_OK;
          })
          .get(),
      &token);
  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebMessageReceivedEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            WebView2Content* self = self_of();
            return self != nullptr ? self->on_message(args) : S_OK;
          })
          .get(),
      &token);
  view_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler,
                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            WebView2Content* self = self_of();
            return self != nullptr ? self->on_navigation(args) : S_OK;
          })
          .get(),
      &token);
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2NewWindowRequestedEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            WebView2Content* self = self_of();
            return self != nullptr ? self->on_new_window(args) : S_OK;
          })
          .get(),
      &token);
  view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler,
                   IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                   ICoreWebView2ProcessFailedEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            WebView2Content* self = self_of();
            return self != nullptr ? self->on_process_failed(args) : S_OK;
          })
          .get(),
      &token);
  view_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler,
                   IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationCompletedEventArgs*>(
          [self_of](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            WebView2Content* self = self_of();
            // Stays FALSE unless the call below fills it in.
            BOOL success = FALSE;
            if (self != nullptr && args != nullptr && SUCCEEDED(args->get_IsSuccess(&success))) {
              self->on_navigation_completed(success != FALSE);
            }
            return S_OK;
          })
          .get(),
      &token);
  // The page's document is parsed and its scripts (the bridge) have run:
  // what it should start with can go now.
  if (auto view2 = query<ICoreWebView2_2>(view_.get(), IID_ICoreWebView2_2)) {
    // A runtime without this interface does not raise the event, so on_document_start is not
    // called there.
    view2->add_DOMContentLoaded(
        make_handler<ICoreWebView2DOMContentLoadedEventHandler,
                     IID_ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*,
                     ICoreWebView2DOMContentLoadedEventArgs*>(
            [self_of](ICoreWebView2* sender, ICoreWebView2DOMContentLoadedEventArgs*) {
              WebView2Content* self = self_of();
              LPWSTR source = nullptr;
              // get_Source() is asked last: when one of the earlier tests ends the handler, no
              // string has been allocated that would need freeing.
              if (self == nullptr || sender == nullptr || FAILED(sender->get_Source(&source))) {
                return S_OK;
              }
              const auto& hooks = self->window_.page_hooks();
              // take_co_string() stands first in the condition so that the string is freed even
              // when no hook is set.
              if (is_webview2_page_uri(take_co_string(source)) && hooks.on_document_start) {
                hooks.on_document_start();
              }
              return S_OK;
            })
            .get(),
        &token);
  }
}

// Answers a request from the page with what the serve hook gives for its path. An S_OK without
// put_Response() means the request was not answered here and the view goes on with it as usual.
HRESULT WebView2Content::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  LPWSTR raw_method = nullptr;
  if (args == nullptr || FAILED(args->get_Request(request.put())) || !request ||
      FAILED(request->get_Uri(&raw_uri))) {
    return S_OK;
  }
  const std::wstring uri = take_co_string(raw_uri);
  if (!is_webview2_page_uri(uri) || !environment_) return S_OK;
  // A method that cannot be read becomes an empty string and is refused like any other that is not
  // GET.
  const std::wstring method =
      SUCCEEDED(request->get_Method(&raw_method)) ? take_co_string(raw_method) : L"";

  int status = 200;
  const wchar_t* reason = L"OK";
  PageResponse page;
  if (method != L"GET") {
    status = 405;
    reason = L"Method Not Allowed";
    page.content_type = "text/plain";
  } else if (const auto& serve = window_.page_hooks().serve) {
    // The hook sees the path alone; query and fragment are already cut off.
    page = serve(webview2_page_path(uri));
  }
  // An empty body stands for "no such page", so a page that exists but is empty is a 404 too, as
  // is every path when no hook is set. The test for 200 keeps a 405, whose body is also empty,
  // from turning into a 404.
  if (status == 200 && page.body.empty()) {
    status = 404;
    reason = L"Not Found";
  }
  // SHCreateMemStream copies the bytes, so the stream may outlive `page`. It comes with one
  // reference, which adopt() takes over.
  Com<IStream> body = Com<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  Com<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      body.get(), status, reason, webview2_response_headers(page).c_str(), response.put());
  if (FAILED(made) || !response) {
    log::error("webview: cannot answer a page request (" + hresult_text(made) + ")");
    return S_OK;
  }
  return args->put_Response(response.get());
}

// Passes a text message to the hook together with the verdict on where it came from. A message
// from another origin is not dropped here; the hook receives it with from_page false.
HRESULT WebView2Content::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  LPWSTR raw_text = nullptr;
  if (args == nullptr || FAILED(args->get_Source(&raw_source))) return S_OK;
  // Only the page on its own origin may talk to the host.
  const bool from_page = is_webview2_page_uri(take_co_string(raw_source));
  // Fails when the page posted something other than a string, such as an object.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) {
    log::warn("webview: ignored a page message that is not text");
    return S_OK;
  }
  const std::string text = utf8_from_wide(take_co_string(raw_text));
  // Measured in UTF-8 bytes after the conversion, not in UTF-16 units: an "ë" is one unit but
  // counts as two. A message of exactly the limit still passes.
  if (text.size() > kMaxMessageBytes) {
    log::warn("bridge: refused a message that is too large");
    return S_OK;
  }
  if (const auto& on_message = window_.page_hooks().on_message) on_message(text, from_page);
  return S_OK;
}

HRESULT WebView2Content::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  if (args == nullptr || FAILED(args->get_Uri(&raw_uri))) return S_OK;
  const std::wstring uri = take_co_string(raw_uri);
  if (is_webview2_page_uri(uri)) return S_OK;
  // Never leave the page: a followed link goes to the browser under
  // open_url's rules; anything else is refused.
  args->put_Cancel(TRUE);
  // Stays FALSE when the view cannot tell. A navigation begun by a script is then cancelled
  // without a trace, while a followed link is cancelled and handed to the hook.
  BOOL by_user = FALSE;
  const auto& hooks = window_.page_hooks();
  if (SUCCEEDED(args->get_IsUserInitiated(&by_user)) && by_user != FALSE &&
      hooks.on_external_link) {
    hooks.on_external_link(utf8_from_wide(uri));
  }
  return S_OK;
}

HRESULT WebView2Content::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  if (args == nullptr) return S_OK;
  // No window of the web view's own, ever.
  args->put_Handled(TRUE);
  // Handled is already set by now, so leaving here cannot let a window open.
  if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
  const std::wstring uri = take_co_string(raw_uri);
  if (const auto& link = window_.page_hooks().on_external_link) link(utf8_from_wide(uri));
  return S_OK;
}

// Sorts failures by what they need: a lost page can be loaded again in the same view, but a lost
// browser process takes the view and the environment with it.
HRESULT WebView2Content::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      log::warn("webview: the browser process ended");
      // Set before crashed(), since recovery_ may answer with reload(), which reads the flag to
      // choose between a reload and a full rebuild.
      rebuild_next_ = true;
      recovery_.crashed();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      log::warn("webview: the page's process ended or hangs");
      recovery_.crashed();
      break;
    default:
      // Helper processes (GPU, utilities): the web view starts them again itself.
      break;
  }
  return S_OK;
}

// Only a good load is reported to recovery_; a failed one changes nothing here.
void WebView2Content::on_navigation_completed(bool success) {
  if (success) recovery_.loaded();
}

void WebView2Content::reload() {
  // The page keeps no state of its own: a fresh load restores it from the host.
  if (rebuild_next_ || !view_) {
    // Cleared at once, so that a later crash of the page alone gets the cheaper Reload().
    rebuild_next_ = false;
    drop_view();
    start();
  } else {
    // Enough when only the page's process was lost: the settings, the filter and the handlers
    // belong to the view and stay.
    view_->Reload();
  }
}

// Takes the panel's control notifications and acts only on a click of "Try again" while an error
// is showing.
void WebView2Content::on_command(WORD id, WORD code) {
  if (id != kTryAgainId || code != BN_CLICKED || error_text_.empty()) return;
  if (error_label_ != nullptr) ShowWindow(error_label_, SW_HIDE);
  if (try_again_button_ != nullptr) ShowWindow(try_again_button_, SW_HIDE);
  // Must come before the new attempt. An attempt that fails at once calls show_error(), which sets
  // the text again; clearing it afterwards would leave that error with a dead button.
  error_text_.clear();
  // After giving up, recovery_ has to begin afresh and is the one to ask for the reload.
  if (recovery_.given_up()) {
    recovery_.try_again();
  } else {
    reload();  // the web view did not start: start it again
  }
}

// Makes the label and the button on first use and reuses them for later errors. error_text_ is set
// as long as an error is showing.
void WebView2Content::show_error(const std::wstring& text) {
  log::error("webview: " + utf8_from_wide(text));
  // A show waiting for a page that will not come shows the error instead.
  window_.reveal();
  error_text_ = text;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The size is zero for now; place_error() at the end gives both controls their places.
  if (error_label_ == nullptr) {
    error_label_ = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | SS_CENTER, 0, 0, 0, 0,
                                   window_.hwnd(), nullptr, instance, nullptr);
  }
  if (try_again_button_ == nullptr) {
    // A child window's menu handle is its control id.
    auto* id = reinterpret_cast<HMENU>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<UINT_PTR>(kTryAgainId));
    try_again_button_ =
        CreateWindowExW(0, L"BUTTON", L"Try again", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                        0, 0, window_.hwnd(), id, instance, nullptr);
  }
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND control : {error_label_, try_again_button_}) {
    // A control that could not be created is left out, and the other is still shown.
    if (control == nullptr) continue;
    SendMessageW(control, WM_SETFONT, font, TRUE);
    ShowWindow(control, SW_SHOW);
  }
  // A label left from an earlier error still has the old text.
  if (error_label_ != nullptr) SetWindowTextW(error_label_, text.c_str());
  place_error(bounds_);
}

// The text fills the panel above the button, which sits centred at the bottom.
void WebView2Content::place_error(const RECT& client) {
  const UINT dpi = GetDpiForWindow(window_.hwnd());
  // GetDpiForWindow returns 0 when it fails, and the sizes are then used unscaled. At 144 DPI the
  // margin of 24 becomes 36 and the button 168 x 45.
  const int per_inch = dpi != 0 ? static_cast<int>(dpi) : 96;
  const auto scaled = [per_inch](int pixels) { return MulDiv(pixels, per_inch, 96); };
  const int margin = scaled(kErrorMargin);
  // In a panel narrower than its two margins the width is 0, not negative.
  const int width = std::max(0, static_cast<int>(client.right - client.left) - 2 * margin);
  const int button_width = scaled(kButtonWidth);
  const int button_height = scaled(kButtonHeight);
  // Worked out from the bottom up. In a client area of 600 x 400 at 96 DPI the button's top is 400
  // - 24 - 30 = 346 and its left 300 - 56 = 244. The text is 552 wide and 346 - 24 - 24 = 298
  // high, so it ends at 322, one margin above the button.
  const int button_top = static_cast<int>(client.bottom) - margin - button_height;
  if (error_label_ != nullptr) {
    MoveWindow(error_label_, client.left + margin, client.top + margin, width,
               std::max(0, button_top - margin - static_cast<int>(client.top) - margin), TRUE);
  }
  if (try_again_button_ != nullptr) {
    MoveWindow(try_again_button_,
               static_cast<int>(client.left + client.right) / 2 - button_width / 2, button_top,
               button_width, button_height, TRUE);
  }
}

// Back to the state before start(). It may be called when there is no view, or twice. bounds_ and
// visible_ are kept, since the next view takes them over.
void WebView2Content::drop_view() {
  // Releasing the references alone would not surely end the view, as others may still hold some;
  // Close() does it at once.
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
}

void WebView2Content::fit(const RECT& client) {
  // Noted even without a controller, so that a view made later starts at the right size.
  bounds_ = client;
  if (controller_) controller_->put_Bounds(client);
  place_error(client);
}

void WebView2Content::take_focus() {
  // Before the controller exists the request is dropped, not remembered.
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Content::send_to_page(const std::string& message) {
  // Before the page exists there is no one to tell: the page asks for the
  // current state once its bridge is up.
  if (!view_) return;
  // The message must be JSON text; the call fails on anything else, and the failure is only
  // logged.
  const HRESULT posted = view_->PostWebMessageAsJson(wide_from_utf8(message).c_str());
  if (FAILED(posted))
    log::warn("webview: a message to the page was lost (" + hresult_text(posted) + ")");
}

// Gives up the hidden page to free its memory. True means that the page is gone, by this call or
// an earlier one; false means that it was kept, because the panel is visible or no controller
// exists yet.
bool WebView2Content::release_page() {
  if (released_) return true;
  // A page that never came (its error shows) has nothing to give back.
  if (visible_ || !controller_) return false;
  drop_view();
  // Tells on_visibility() to start a new view at the next show.
  released_ = true;
  return true;
}

void WebView2Content::on_visibility(bool visible) {
  // Set before any return below: while a view is still being made this is all that happens, and
  // on_controller() reads it when the view is ready.
  visible_ = visible;
  if (visible && released_) {
    released_ = false;
    start();
    return;
  }
  if (!controller_ || !view_) return;
  // Either may be null on an older runtime, and its steps are then skipped; hiding and showing
  // work without them.
  auto view3 = query<ICoreWebView2_3>(view_.get(), IID_ICoreWebView2_3);
  auto view19 = query<ICoreWebView2_19>(view_.get(), IID_ICoreWebView2_19);
  if (visible) {
    // The steps of hiding in reverse: the view wakes, gets its memory back and is shown last.
    if (view3) view3->Resume();
    if (view19) view19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    controller_->put_IsVisible(TRUE);
    return;
  }
  // Suspending needs the view hidden first.
  controller_->put_IsVisible(FALSE);
  if (view19) view19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  if (view3) {
    // Only a request, which the runtime may refuse; the page then keeps running while hidden. The
    // handler uses nothing of the content, so it needs no weak pointer.
    view3->TrySuspend(make_handler<ICoreWebView2TrySuspendCompletedHandler,
                                   IID_ICoreWebView2TrySuspendCompletedHandler, HRESULT,
                                   BOOL>([](HRESULT result, BOOL suspended) {
                        if (FAILED(result) || suspended == FALSE) {
                          log::info("webview: not suspended while hidden");
                        }
                        return S_OK;
                      }).get());
  }
}

}  // namespace tallyden::platform
