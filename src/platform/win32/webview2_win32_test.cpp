// The WebView2 glue against fake COM objects that implement the SDK's own
// interfaces (webview2_stubs.h is made from WebView2.h at build time): what
// the page is served, which messages reach the host, where navigation may
// go, how a crashing page is treated and what hiding does.
#include "platform/win32/webview2_win32.h"

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <memory>
#include <string>
#include <vector>

#include "config/identity.h"
#include "runtime/utf16.h"
#include "runtime/virtual_loop.h"
#include "webview2_stubs.h"

namespace tallyden::platform {
namespace {

// Gives a string in memory from CoTaskMemAlloc, which is what callers of WebView2's string getters
// expect: the caller owns the result and frees it with CoTaskMemFree. The size counts one more
// character for the terminator, so "ab" takes three wchar_t, 6 bytes on Windows. Each call makes a
// new block, so a getter can be asked more than once.
LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  // wstring_view::copy writes the characters but no terminator, so the line after it has to add
  // one.
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Fakes end with the test, never through an interface pointer (COM
// interfaces have no virtual destructors by design).
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for a fake: answers the listed interfaces with itself (they are
// all one inheritance chain). The test owns the object; references are only
// counted.
template <typename Base, const IID&... kIids>
class Fake : public Base {
 public:
  // Follows the COM rule for success: the pointer handed out carries a reference that the caller
  // must release. An interface outside the list gives a null pointer and E_NOINTERFACE, so code
  // that probes for a newer interface sees an ordinary miss.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The fold tries each id of the template's list in turn; IUnknown is tested apart, so the
    // lists of the derived fakes need not name it.
    if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, kIids) || ...)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts down. Reaching zero deletes nothing, which is why fakes can be plain members of
  // the fixture or live on a test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at one for the test's own hold on the object, so balanced AddRef and Release calls
  // leave it at one.
  ULONG refs = 1;
};

// Records the switches the glue sets. Each is an optional so that "never set" stays distinct from
// "set to false": an empty optional does not compare equal to false, and a forgotten call fails
// the test.
class FakeSettings final
    : public Fake<StubICoreWebView2Settings6, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                  IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4,
                  IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devtools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set(context_menus, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(status_bar, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set(accelerators, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return set(pinch_zoom, v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set(messages, v); }
  std::optional<bool> devtools, context_menus, status_bar, zoom, accelerators, pinch_zoom, messages;

 private:
  // BOOL is an integer type, so the value is compared with FALSE instead of TRUE: a nonzero value
  // such as 2 also counts as on.
  static HRESULT set(std::optional<bool>& field, BOOL value) {
    field = value != FALSE;
    return S_OK;
  }
};

// Stands in for the browser page in both directions. Calls from the glue are recorded in the
// vectors and flags, and the handlers it registers are kept so that a test can raise an event by
// calling Invoke on them. The same view serves every controller a test creates, so the records add
// up across rebuilds: after one rebuild `navigated` holds two entries.
class FakeView final : public Fake<StubICoreWebView2_19, IID_ICoreWebView2, IID_ICoreWebView2_2,
                                   IID_ICoreWebView2_3, IID_ICoreWebView2_19> {
 public:
  // The settings object is a member of the view, yet it is handed out with a reference added,
  // because the caller releases what a COM getter returns.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    scripts.emplace_back(script);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filters.emplace_back(uri);
    return S_OK;
  }
  // Like the other add_ methods, this keeps one handler per event: when the web view is built
  // again, the new registration replaces the old one, and later events reach the new handler.
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken*) override {
    on_resource = Com<ICoreWebView2WebResourceRequestedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    on_message = Com<ICoreWebView2WebMessageReceivedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    on_navigation = Com<ICoreWebView2NavigationStartingEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    on_new_window = Com<ICoreWebView2NewWindowRequestedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken*) override {
    on_failed = Com<ICoreWebView2ProcessFailedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken*) override {
    on_completed = Com<ICoreWebView2NavigationCompletedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* h,
                                                 EventRegistrationToken*) override {
    on_dom = Com<ICoreWebView2DOMContentLoadedEventHandler>::share(h);
    return S_OK;
  }
  // Raises no event: neither NavigationStarting nor NavigationCompleted follows by itself, and a
  // test plays them by hand (see loaded()). The source changes at once, so get_Source reports the
  // new address as soon as the call returns.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.emplace_back(uri);
    source = uri;
    return S_OK;
  }
  // Counts the request and nothing more; the page's return has to be played with loaded().
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source);
    return S_OK;
  }
  // Kept as UTF-8 so that a test can compare it directly with the string it gave to send_to_page.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.push_back(utf8_from_wide(json));
    return S_OK;
  }
  // Answers inside the call, where the real web view answers later. It accepts a suspend at any
  // time, while the real one wants the controller to be invisible first. The handler is optional,
  // hence the null test.
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* done) override {
    suspended = true;
    if (done != nullptr) done->Invoke(S_OK, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resume() override {
    suspended = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    memory = level;
    return S_OK;
  }

  FakeSettings settings;
  std::vector<std::wstring> scripts, filters, navigated;
  std::vector<std::string> posted;
  std::wstring source;
  int reloads = 0;
  bool suspended = false;
  // Empty until a level is set, so a test can tell the normal level from no call at all.
  std::optional<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> memory;
  Com<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Com<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Com<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Com<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Com<ICoreWebView2ProcessFailedEventHandler> on_failed;
  Com<ICoreWebView2NavigationCompletedEventHandler> on_completed;
  Com<ICoreWebView2DOMContentLoadedEventHandler> on_dom;
};

// Hands out one shared view and records what the glue does to the controller. The view is held by
// reference and has to outlive the controller.
class FakeController final : public Fake<StubICoreWebView2Controller2, IID_ICoreWebView2Controller,
                                         IID_ICoreWebView2Controller2> {
 public:
  explicit FakeController(FakeView& view) : view_(view) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_.AddRef();
    *out = &view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    bounds = b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focused;
    return S_OK;
  }
  // Counts only. The view keeps its handlers and records, so a test can still read them after a
  // close, and the same controller can be handed out again for a rebuild.
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
  RECT bounds{};
  std::optional<bool> visible;
  int focused = 0;
  int closed = 0;
  std::optional<COREWEBVIEW2_COLOR> background;

 private:
  FakeView& view_;
};

class FakeResponse final
    : public Fake<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  std::string body;
  int status = 0;
  std::wstring headers;
};

// The start of the chain of fakes: it hands out the controller, which hands out the view. It also
// builds the responses and keeps them for the test to read.
class FakeEnvironment final
    : public Fake<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  explicit FakeEnvironment(FakeController& controller) : controller_(controller) {}
  // Completes before it returns, so the whole start, from environment to first navigation, runs
  // inside one call and tests need not pump messages. Every call gives the same controller; the
  // counter is what shows that a second one was asked for.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    ++controllers;
    parent_ = parent;
    return done->Invoke(S_OK, &controller_);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    // The response is made on the heap and later moved into `responses`; growing that vector moves
    // the owning pointers but not the objects, so a pointer handed out earlier stays valid.
    auto response = std::make_unique<FakeResponse>();
    response->status = status;
    response->headers = headers;
    char chunk[4096];
    ULONG got = 0;
    // Drains the stream in chunks of up to 4096 bytes. At the end of a stream Read may still
    // return a success code, so the byte count is what ends the loop: the 23-byte index page takes
    // one read of 23 and a second one of 0. A null stream leaves the body empty.
    while (content != nullptr && SUCCEEDED(content->Read(chunk, sizeof(chunk), &got)) && got > 0) {
      response->body.append(chunk, got);
    }
    *out = response.get();
    // The caller's pointer was taken before this move, which empties the local one. No reference
    // is added: the count of one the object starts with serves the caller, and its Release only
    // lowers the number.
    responses.push_back(std::move(response));
    return S_OK;
  }
  int controllers = 0;
  std::vector<std::unique_ptr<FakeResponse>> responses;

 private:
  FakeController& controller_;
  HWND parent_ = nullptr;
};

class FakeRequest final
    : public Fake<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  FakeRequest(std::wstring uri, std::wstring method)
      : uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = co_string(method_);
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
};

// One request event with its answer. `response` stays null when the glue sets none, and that is
// how a test sees that a request was left alone.
class FakeResourceArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs,
                                           IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  FakeResourceArgs(std::wstring uri, std::wstring method)
      : request_(std::move(uri), std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request_.AddRef();
    *out = &request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The downcast holds because the only responses the glue can get here come from
    // FakeEnvironment, which makes nothing but FakeResponse. No reference is taken; the
    // environment owns the object and outlives these arguments.
    response = static_cast<FakeResponse*>(r);
    return S_OK;
  }
  FakeResponse* response = nullptr;

 private:
  FakeRequest request_;
};

// Sender and text are chosen independently, so the same message can be played from the page and
// from a foreign address.
class FakeMessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs,
                                          IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

// `by_user` separates a click from a navigation started by script, which the glue treats
// differently. `cancelled` begins as false, so a navigation the glue does not touch reads as
// allowed.
class FakeNavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs,
                                             IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  FakeNavigationArgs(std::wstring uri, bool by_user) : uri_(std::move(uri)), by_user_(by_user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancelled = v != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
  bool by_user_;
};

// `handled` begins as false; left so, a real web view would open a window of its own.
class FakeNewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs,
                                            IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

class FakeFailedArgs final : public Fake<StubICoreWebView2ProcessFailedEventArgs,
                                         IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Plays a successful load only; get_IsSuccess answers TRUE in every case.
class FakeCompletedArgs final : public Fake<StubICoreWebView2NavigationCompletedEventArgs,
                                            IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
};

// The address the glue should open by default: the origin, a slash and the default start_path,
// "index.html".
const std::wstring kPage = std::wstring(kWebView2Origin) + L"/index.html";

// Shown within its window (which the tests keep hidden).
bool shown(HWND control) {
  // Reads the control's own style bit. IsWindowVisible would not do, since it also looks at the
  // parents and answers false for any child of a hidden window.
  return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Builds a hidden panel window whose page hooks write into the vectors below, and puts a
// WebView2Content over the fakes into it. Because the fakes answer inside the call, the page is
// already navigated when SetUp returns. From there a test plays events through view.on_..., moves
// time with `loop`, and compares the records.
class WebView2Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    PageHooks hooks{
        .serve =
            [this](const std::string& path) {
              // Noted before the path is looked up, so `served` lists every request that got as
              // far as this hook, unknown paths included.
              served.push_back(path);
              if (path == "/index.html") {
                return PageResponse{"<!doctype html><p>panel", "text/html; charset=utf-8",
                                    "default-src 'none'; script-src 'sha256-x'"};
              }
              // The empty policy is deliberate test data: ServesAssetsFromMemoryWithThePageHeaders
              // expects such a response to go out with the configured policy instead. The empty
              // body given for other paths is what it expects to become a 404.
              if (path == "/app.css") return PageResponse{"p{}", "text/css", ""};
              return PageResponse{"", "text/plain", ""};
            },
        .init_script = "window.__TALLYDEN__ = {platform: 'windows'};",
        .on_message = [this](const std::string& text,
                             bool trusted) { messages.emplace_back(text, trusted); },
        .on_external_link = [this](const std::string& url) { links.push_back(url); },
        .on_document_start = [this] { ++document_starts; },
    };
    std::string error;
    // A copy of the panel's definition, changed so that the window is created hidden; tests that
    // need it on screen call show() themselves.
    config::WindowDefinition definition = config::kPanelWindow;
    definition.visible = false;
    window = std::make_unique<Win32Window>(GetModuleHandleW(nullptr), definition, std::move(hooks),
                                           error);
    ASSERT_TRUE(window->valid()) << error;
    auto made = std::make_unique<WebView2Content>(
        *window, loop,
        [this](const std::wstring& folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
          // One entry per environment asked for, so the size of `folders` tells a rebuild with a
          // new environment from a reload.
          folders.push_back(folder);
          return done->Invoke(environment_result, &environment);
        },
        WebView2Options{.user_data_folder = L"C:\\profile\\webview", .devtools = false});
    // The raw pointer is taken before ownership moves to the window in set_content; it is valid
    // for as long as the window keeps this content.
    content = made.get();
    made->start();
    window->set_content(std::move(made));
  }

  // Plays one request and gives back the answer, or null when the glue set none. The result may be
  // used after `args` is gone, because the environment owns it until the test ends.
  FakeResponse* request(const std::wstring& uri, const std::wstring& method = L"GET") {
    FakeResourceArgs args(uri, method);
    view.on_resource->Invoke(&view, &args);
    return args.response;
  }
  // The default is a dead page process, which leads to a reload; a lost browser process has to be
  // passed in and leads to a rebuild.
  void crash(COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                 COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    FakeFailedArgs args(kind);
    view.on_failed->Invoke(&view, &args);
  }
  // Reports a finished load, which FakeView never does by itself after Navigate or Reload. Tests
  // of the reload count call it to say that the page is up.
  void loaded() {
    FakeCompletedArgs args;
    view.on_completed->Invoke(&view, &args);
  }

  // The order of the members matters, as they are destroyed from the last to the first. The
  // window, and with it the content that holds the fakes and the loop, has to go before them, so
  // it is declared after. View, controller and environment follow each other because each takes a
  // reference to the one before.
  VirtualLoop loop;
  FakeView view;
  FakeController controller{view};
  FakeEnvironment environment{controller};
  HRESULT environment_result = S_OK;
  std::vector<std::wstring> folders;
  std::vector<std::string> served;
  std::vector<std::pair<std::string, bool>> messages;
  std::vector<std::string> links;
  int document_starts = 0;
  std::unique_ptr<Win32Window> window;
  WebView2Content* content = nullptr;
};

TEST_F(WebView2Glue, StartsOnThePrivateOriginLockedDown) {
  ASSERT_TRUE(content->page_ready());
  EXPECT_EQ(folders, std::vector<std::wstring>{L"C:\\profile\\webview"});
  // Exactly one navigation: building the web view must not load the page twice.
  EXPECT_EQ(view.navigated, std::vector<std::wstring>{kPage});
  EXPECT_EQ(view.filters, std::vector<std::wstring>{std::wstring(kWebView2Origin) + L"/*"});
  ASSERT_EQ(view.scripts.size(), 1U);
  EXPECT_EQ(view.scripts[0], L"window.__TALLYDEN__ = {platform: 'windows'};");
  // A release build: none of the browser's own tools.
  EXPECT_EQ(view.settings.devtools, false);
  // Each of these has to be switched off explicitly. WebView2 has them on by default, and an
  // optional that was never set would not equal false.
  EXPECT_EQ(view.settings.context_menus, false);
  EXPECT_EQ(view.settings.accelerators, false);
  EXPECT_EQ(view.settings.status_bar, false);
  EXPECT_EQ(view.settings.zoom, false);
  EXPECT_EQ(view.settings.pinch_zoom, false);
  // Has to stop the test when empty, since the next check reads through the optional.
  ASSERT_TRUE(controller.background.has_value());
  EXPECT_EQ(controller.background->A, 0) << "transparent default background";
}

// Runs a table of requests through the resource handler and compares status, body and headers,
// then checks which of them reached the serve hook.
TEST_F(WebView2Glue, ServesAssetsFromMemoryWithThePageHeaders) {
  struct Case {
    std::wstring uri;
    std::wstring method;
    int status;
    std::string body;
    std::wstring type;
    std::wstring policy;
  };
  const std::wstring origin(kWebView2Origin);
  // The policy expected wherever the hook's response names none of its own, and on the 405 as
  // well.
  const std::wstring strict = wide_from_utf8(std::string(config::kContentSecurityPolicy));
  // The second row carries a query and a fragment: "/app.css?v=2#top" has to reach the hook as
  // "/app.css". The last one asks for an existing page with POST, so its 405 can only come from
  // the method.
  const std::vector<Case> cases = {
      {kPage, L"GET", 200, "<!doctype html><p>panel", L"text/html; charset=utf-8",
       L"default-src 'none'; script-src 'sha256-x'"},
      {origin + L"/app.css?v=2#top", L"GET", 200, "p{}", L"text/css", strict},
      {origin + L"/missing.js", L"GET", 404, "", L"text/plain", strict},
      {origin + L"/index.html", L"POST", 405, "", L"text/plain", strict},
  };
  for (const Case& c : cases) {
    FakeResponse* response = request(c.uri, c.method);
    ASSERT_NE(response, nullptr) << utf8_from_wide(c.uri);
    EXPECT_EQ(response->status, c.status) << utf8_from_wide(c.uri);
    EXPECT_EQ(response->body, c.body) << utf8_from_wide(c.uri);
    // The CRLF is part of the search, so the value must match to its end: "text/css;
    // charset=utf-8" would not pass for "text/css". Searching instead of comparing the whole block
    // leaves the order of the headers free.
    EXPECT_NE(response->headers.find(L"Content-Type: " + c.type + L"\r\n"), std::wstring::npos);
    EXPECT_NE(response->headers.find(L"Content-Security-Policy: " + c.policy + L"\r\n"),
              std::wstring::npos)
        << utf8_from_wide(response->headers);
    EXPECT_NE(response->headers.find(L"X-Content-Type-Options: nosniff"), std::wstring::npos);
    EXPECT_NE(response->headers.find(L"Cache-Control: no-store"), std::wstring::npos);
  }
  // Three paths for four requests: the POST is refused before the hook is asked. The last check
  // uses a host that begins with the whole origin string, so a plain prefix comparison would
  // wrongly take it for the page's.
  EXPECT_EQ(served, (std::vector<std::string>{"/index.html", "/app.css", "/missing.js"}));
  // Another origin's request is not ours to answer.
  EXPECT_EQ(request(L"https://app.tallyden.invalid.example/index.html"), nullptr);
}

// A message from elsewhere is not dropped by the glue; it reaches the hook with `trusted` false,
// and the hook's owner decides. The senders include a longer host that starts with the origin, and
// the right host under http instead of https.
TEST_F(WebView2Glue, MessagesCarryWhetherTheyCameFromThePage) {
  const std::vector<std::pair<std::wstring, bool>> senders = {
      {kPage, true},
      {std::wstring(kWebView2Origin) + L"/other.html?x", true},
      {L"https://example.com/index.html", false},
      {L"https://app.tallyden.invalid.example.com/", false},
      {L"http://app.tallyden.invalid/index.html", false},
  };
  for (const auto& [source, trusted] : senders) {
    FakeMessageArgs args(source, L"{\"id\":1,\"action\":\"pageReady\"}");
    view.on_message->Invoke(&view, &args);
  }
  // Nothing near this size is the page speaking.
  FakeMessageArgs huge(kPage, std::wstring(WebView2Content::kMaxMessageBytes + 1, L'x'));
  // One character over the limit, 1,048,577 in all, from the page's own address, so only the size
  // can be the reason for dropping it.
  view.on_message->Invoke(&view, &huge);
  // Five messages and not six, which shows that the oversized one never reached the hook. Being an
  // ASSERT, it also keeps the loop below from indexing past the end.
  ASSERT_EQ(messages.size(), senders.size());
  for (std::size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(messages[i].first, R"({"id":1,"action":"pageReady"})");
    EXPECT_EQ(messages[i].second, senders[i].second) << utf8_from_wide(senders[i].first);
  }
}

// Both foreign navigations are cancelled, but only the one the user started is handed on as a
// link; a script cannot open the user's browser by changing the location. A new window is always
// marked handled, and its address is handed on.
TEST_F(WebView2Glue, NavigationStaysOnThePageAndLinksGoToTheBrowser) {
  FakeNavigationArgs own(std::wstring(kWebView2Origin) + L"/index.html", false);
  view.on_navigation->Invoke(&view, &own);
  EXPECT_FALSE(own.cancelled);

  FakeNavigationArgs clicked(L"https://example.com/help", true);
  view.on_navigation->Invoke(&view, &clicked);
  EXPECT_TRUE(clicked.cancelled);

  FakeNavigationArgs scripted(L"https://example.com/elsewhere", false);
  view.on_navigation->Invoke(&view, &scripted);
  EXPECT_TRUE(scripted.cancelled);

  FakeNewWindowArgs popup(L"https://example.com/report");
  view.on_new_window->Invoke(&view, &popup);
  EXPECT_TRUE(popup.handled) << "no window of the web view's own";

  // The scripted address is missing on purpose, and the order is that of the events.
  EXPECT_EQ(links,
            (std::vector<std::string>{"https://example.com/help", "https://example.com/report"}));
}

// The "ë" makes the round trip worth checking: two bytes in UTF-8, one unit in UTF-16 on the way
// to the page, and two bytes again in the record.
TEST_F(WebView2Glue, StatesReachThePageAsJsonMessages) {
  const std::string state = R"({"state":{"screen":"panel","mode":"dark","n":"Zoë"}})";
  content->send_to_page(state);
  EXPECT_EQ(view.posted, std::vector<std::string>{state});

  // The bridge's document-start push happens once the page's scripts ran.
  view.source = kPage;
  // The event arrives without arguments, so the handler has to learn the address from the view's
  // get_Source; that is why the test sets `source` by hand before each call.
  view.on_dom->Invoke(&view, nullptr);
  EXPECT_EQ(document_starts, 1);
  view.source = L"https://example.com/";
  view.on_dom->Invoke(&view, nullptr);
  EXPECT_EQ(document_starts, 1) << "only the page's own document";
}

// Uses up all the permitted reloads, crashes once more to get the error, then presses the button.
// The crashes come too close together for the count to start again.
TEST_F(WebView2Glue, ACrashingPageIsReloadedThenGivenUpOnUntilTheUserTriesAgain) {
  loaded();
  for (int i = 1; i <= WebView2Content::kMaxReloadsInRow; ++i) {
    crash();
    EXPECT_EQ(view.reloads, i - 1) << "after a pause";
    // Waits the longest delay each time, so the test does not depend on how the pause grows from
    // one crash to the next.
    loop.advance(PageRecovery::kMaxDelay);
    EXPECT_EQ(view.reloads, i);
    loop.advance(5'000);  // up briefly, then down again
    loaded();
  }
  EXPECT_TRUE(content->error_text().empty());
  EXPECT_EQ(content->try_again_button(), nullptr);
  crash();
  // Long enough for a wrongly scheduled reload to show up in the count.
  loop.advance(60'000);
  EXPECT_EQ(view.reloads, WebView2Content::kMaxReloadsInRow) << "no endless reloading";
  // Giving up also closes the controller, so no dead web view is left behind the error.
  EXPECT_EQ(controller.closed, 1);
  EXPECT_NE(content->error_text().find(L"stopped working"), std::wstring::npos);
  EXPECT_FALSE(content->page_ready());

  // The user presses the button: a new web view loads the page.
  HWND button = content->try_again_button();
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(shown(button));
  // SendMessageW returns only after the click is handled, and the fakes answer at once, so the
  // rebuilt page can be checked on the next line.
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(content->page_ready());
  EXPECT_TRUE(content->error_text().empty());
  // Needs the handle saved above: try_again_button() gives null as soon as the error text is
  // empty, though the button itself still exists, hidden.
  EXPECT_FALSE(shown(button));
  // One controller from SetUp and one from the button; the two navigations below match them.
  EXPECT_EQ(environment.controllers, 2);
  EXPECT_EQ(view.navigated.size(), 2U);
}

// Each round uses the full allowance of reloads, then stays up for kStableAfter. If the count did
// not start again, the first crash of the second round would already bring the error.
TEST_F(WebView2Glue, APageThatStayedUpStartsTheCountAgain) {
  loaded();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < WebView2Content::kMaxReloadsInRow; ++i) {
      crash();
      loop.advance(PageRecovery::kMaxDelay);
      loaded();
    }
    loop.advance(WebView2Content::kStableAfter);
  }
  EXPECT_EQ(view.reloads, 3 * WebView2Content::kMaxReloadsInRow);
  EXPECT_TRUE(content->error_text().empty());
}

TEST_F(WebView2Glue, ALostBrowserProcessRebuildsTheWebView) {
  loaded();
  crash(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  // The shortest delay is enough, as this is the first failure in a row.
  loop.advance(PageRecovery::kFirstDelay);
  // The old controller is closed, and a second environment is created along with the second
  // controller: after the browser process is gone, the old environment is not used again.
  EXPECT_EQ(controller.closed, 1);
  EXPECT_EQ(folders.size(), 2U);
  EXPECT_EQ(environment.controllers, 2);
  EXPECT_EQ(view.navigated.size(), 2U);
  EXPECT_TRUE(content->page_ready());
  // Helper processes come back by themselves.
  crash(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  // Still zero after the rebuild too, since that loads the page with Navigate and not with Reload.
  EXPECT_EQ(view.reloads, 0);
  EXPECT_EQ(environment.controllers, 2);
}

TEST_F(WebView2Glue, HiddenSuspendsAtLowMemoryAndShowResumes) {
  // Compares an optional, so it also demands that the glue told the controller it is hidden
  // instead of leaving it unset.
  ASSERT_EQ(controller.visible, false);
  EXPECT_TRUE(view.suspended) << "created hidden";
  EXPECT_EQ(view.memory, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);

  window->show();
  EXPECT_EQ(controller.visible, true);
  EXPECT_FALSE(view.suspended);
  EXPECT_EQ(view.memory, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);

  window->hide();
  EXPECT_EQ(controller.visible, false);
  EXPECT_TRUE(view.suspended);
  EXPECT_EQ(view.memory, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
}

// Follows one release and the show after it. Two notions of visible are kept apart here: what the
// window reports to the program, and whether its HWND is on screen, which waits for page_drawn().
TEST_F(WebView2Glue, AHiddenPageIsReleasedAndMadeAgainOnShow) {
  loaded();
  ASSERT_TRUE(content->release_page());
  EXPECT_EQ(controller.closed, 1);
  EXPECT_FALSE(content->page_ready());
  // A second release succeeds without doing anything, as the unchanged close count below shows.
  EXPECT_TRUE(content->release_page()) << "released already";
  EXPECT_EQ(controller.closed, 1);

  // Shown: a new environment and controller load the page, visible; the
  // window itself appears once the page has drawn, not before.
  window->show();
  // SetUp made the first of each; the show made the second, since a release lets the environment
  // go as well as the controller.
  EXPECT_EQ(folders.size(), 2U);
  EXPECT_EQ(environment.controllers, 2);
  EXPECT_EQ(view.navigated.size(), 2U);
  EXPECT_TRUE(content->page_ready());
  EXPECT_EQ(controller.visible, true);
  EXPECT_FALSE(IsWindowVisible(window->hwnd())) << "no empty panel on screen";
  EXPECT_EQ(window->is_visible(), true) << "shown for everyone else";
  // Refused although the window is not on screen yet: a release here would throw away the page the
  // show is waiting for.
  EXPECT_FALSE(content->release_page()) << "never while shown";
  content->page_drawn();
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
  EXPECT_EQ(controller.visible, true);
  EXPECT_EQ(controller.closed, 1);
}

// Covers the ways a held-back show can end: hidden before the page drew, timed out, or not held
// back at all. The window's wait is a Win32 timer and not part of `loop`, so the test sends
// WM_TIMER itself.
TEST_F(WebView2Glue, AShowAfterAReleaseWaitsForTheFirstFrameOnlySoLong) {
  loaded();
  std::vector<bool> told;
  window->on_visibility_changed([&told](bool visible) { told.push_back(visible); });

  // Hidden again before the page drew: nobody saw it, and nothing shows later.
  ASSERT_TRUE(content->release_page());
  window->show();
  window->focus();
  window->hide();
  // Listeners hear of the show and the hide as usual even though the window never came on screen,
  // and focus() in between adds no entry.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // A timer message that arrives after the hide must not bring the window up; the late
  // page_drawn() below must not either.
  SendMessageW(window->hwnd(), WM_TIMER, Win32Window::kShowWaitTimer, 0);
  EXPECT_FALSE(IsWindowVisible(window->hwnd()));
  content->page_drawn();
  EXPECT_FALSE(IsWindowVisible(window->hwnd()));

  // A page that does not draw in time: the panel shows what there is, told once.
  ASSERT_TRUE(content->release_page());
  told.clear();
  window->show();
  window->focus();
  // Here the panel is still meant to be shown, so the same message reveals it, page or no page.
  SendMessageW(window->hwnd(), WM_TIMER, Win32Window::kShowWaitTimer, 0);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
  // One entry only: the show was told when asked for, and neither focus() nor the reveal tells it
  // again.
  EXPECT_EQ(told, (std::vector<bool>{true}));
  content->page_drawn();  // late: changes nothing
  EXPECT_EQ(told, (std::vector<bool>{true}));

  // Without a release the show is at once.
  window->hide();
  // The page made for the last show is still there, so defer_show() has to be false by now and
  // nothing is waited for.
  window->show();
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

// Stands outside the fixture because that one fixes devtools to false. The content is a local
// declared after the window and the fakes, so it is destroyed before what it refers to.
TEST(WebView2Start, BuildsWithTestHooksKeepTheBrowserTools) {
  std::string error;
  config::WindowDefinition definition = config::kPanelWindow;
  definition.visible = false;
  Win32Window window(GetModuleHandleW(nullptr), definition, PageHooks{}, error);
  ASSERT_TRUE(window.valid()) << error;
  VirtualLoop loop;
  FakeView view;
  FakeController controller{view};
  FakeEnvironment environment{controller};
  WebView2Content content(
      window, loop,
      [&environment](const std::wstring&,
                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return done->Invoke(S_OK, &environment);
      },
      WebView2Options{.user_data_folder = L"C:\\profile\\webview", .devtools = true});
  content.start();
  // The option turns on these three together; status bar and zoom, checked below, stay off
  // whatever it says.
  EXPECT_EQ(view.settings.devtools, true);
  EXPECT_EQ(view.settings.context_menus, true);
  EXPECT_EQ(view.settings.accelerators, true);
  EXPECT_EQ(view.settings.status_bar, false);
  EXPECT_EQ(view.settings.zoom, false);
}

// The factory answers with an error and no environment, so the start ends at its first step and
// the panel has to show the text.
TEST(WebView2Start, AFailedEnvironmentShowsAnErrorInThePanel) {
  std::string error;
  config::WindowDefinition definition = config::kPanelWindow;
  definition.visible = false;
  Win32Window window(GetModuleHandleW(nullptr), definition, PageHooks{}, error);
  ASSERT_TRUE(window.valid()) << error;
  VirtualLoop loop;
  auto content = std::make_unique<WebView2Content>(
      window, loop,
      [](const std::wstring&, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // ERROR_FILE_NOT_FOUND is 2; the macro adds the failure bit and the Win32 facility 7,
        // which gives the 0x80070002 looked for in the text below.
        return done->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
      },
      WebView2Options{});
  content->start();
  EXPECT_FALSE(content->page_ready());
  EXPECT_NE(content->error_text().find(L"0x80070002"), std::wstring::npos);
  // The text is in a child of the panel, where the user (and a window-text query) sees it.
  HWND label = FindWindowExW(window.hwnd(), nullptr, L"STATIC", nullptr);
  // The search covers direct children of the panel with the class STATIC and any text, and gives
  // the first one, so another static control created in the panel could be found instead.
  ASSERT_NE(label, nullptr);
  wchar_t text[512] = {};
  // At most 511 characters and the terminator fit. A longer error text would be cut here, and the
  // comparison below would fail.
  GetWindowTextW(label, text, 512);
  EXPECT_EQ(std::wstring(text), content->error_text());
  // Trying again starts the web view again (and here fails again).
  ASSERT_NE(content->try_again_button(), nullptr);
  SendMessageW(content->try_again_button(), BM_CLICK, 0, 0);
  EXPECT_NE(content->error_text().find(L"0x80070002"), std::wstring::npos);
  EXPECT_TRUE(shown(content->try_again_button()));
}

}  // namespace
}  // namespace tallyden::platform
