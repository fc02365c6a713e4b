// The panel's page and its life: made with the window, let go while the window
// stays hidden (release_page), and made again, off screen, on the next show,
// which maps the window only once the page has drawn its first frame.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/engine_heap_linux.h"
#include "platform/linux/window_linux.h"
#include "runtime/log.h"

namespace tallyden::platform {
namespace {

// How long a show waits for the page made again before it maps the window
// anyway: the page normally draws within a few hundred milliseconds, and the
// user must never be left without the panel.
constexpr guint kShowWaitMs = 1500;

// WebKit frees the view's memory in this process over the next turns of the
// loop (deferred destruction, the network session's teardown); the heap is
// trimmed after that.
constexpr guint kTrimAfterMs = 2000;

std::string profile_folder() {
  return std::string(g_get_user_data_dir()) + "/" + std::string(config::kIdentity.identifier);
}

// The libraries only the web view runs: WebKit, its JavaScript engine and
// the speech voices it links.
bool is_web_view_library(std::string_view path) {
  for (const std::string_view name : {"/libwebkit2gtk-", "/libjavascriptcoregtk-", "/libflite"}) {
    if (path.find(name) != std::string_view::npos) return true;
  }
  return false;
}

// Lets go of the web view libraries' pages mapped in this process while no
// view runs: measured after a release, their code and read-only data were
// about 35 MiB of the process's 72 MiB (once the web process, which shared
// them, was gone). Only mappings that cannot be written and hold no page of
// their own are dropped: their pages stay in the system's file cache and come
// back from it when WebKit runs again; relocated data (written once at load)
// is kept.
void drop_web_view_library_pages() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool candidate = false;
  bool clean = true;
  const auto finish = [&] {
    if (candidate && clean && end > start) {
      // An address the kernel listed, not one computed here.
      madvise(reinterpret_cast<void*>(start),  // NOLINT(performance-no-int-to-ptr)
              end - start, MADV_DONTNEED);
    }
  };
  while (std::getline(smaps, line)) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      // A mapping's first line: "start-end perms offset dev inode path".
      finish();
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      const std::string_view perms = std::string_view(line).substr(space + 1, 4);
      const std::size_t path = line.find('/');
      candidate = perms[1] == '-' && perms[3] == 'p' && path != std::string::npos &&
                  is_web_view_library(std::string_view(line).substr(path));
      clean = true;
    } else if (candidate && (line.starts_with("Private_Dirty:") || line.starts_with("Anonymous:") ||
                             line.starts_with("Swap:"))) {
      const std::size_t digits = line.find_first_of("0123456789");
      if (digits != std::string::npos && std::stoull(line.substr(digits)) != 0) clean = false;
    }
  }
  finish();
}

gboolean trim_heap(gpointer /*unused*/) {
  // Returns the freed pages of every arena to the system, not only the top of
  // the main heap.
  (void)release_engine_heap();
  malloc_trim(0);
  drop_web_view_library_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace

void LinuxWindow::make_view(GtkContainer* parent) {
  // The page's profile (its storage) lives in the per-user profile folder and
  // is bound to a private origin that never changes. Each view has a context
  // and data manager of its own, so that releasing the view ends its web and
  // network processes with it.
  const std::string profile = profile_folder();
  const std::string data_dir = profile + "/webview";
  const std::string cache_dir = profile + "/webview-cache";
  g_mkdir_with_parents(profile.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(config::kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &LinuxWindow::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(hooks_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The page's messages come as POSTs to its own scheme, and the host's go
  // as answers to a GET the page keeps waiting (send_to_page), not as script
  // messages and scripts run in the page: WebKit hands each of those over as
  // a JavaScript value, and the engine it starts in this process for that
  // alone costs about 3 MiB.

  // Compositing off: the page is flat, and the GPU path costs memory and CPU.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", devtools_ ? TRUE : FALSE, "enable-page-cache", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-webgl", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-html5-database", FALSE, nullptr);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  gtk_container_add(parent, GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&LinuxWindow::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&LinuxWindow::on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&LinuxWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&LinuxWindow::on_load_changed), this);

  webkit_web_view_load_uri(view_, url_.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
}

bool LinuxWindow::release_page() {
  if (view_ == nullptr) return true;
  if (show_pending_ || gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE) return false;
  // What waits for the page goes with it; the new page asks afresh.
  if (waiting_ != nullptr) answer_waiting(SOUP_STATUS_NO_CONTENT);
  outbox_.clear();
  g_signal_handlers_disconnect_by_data(view_, this);
  // The window (or, while the failure notice shows, this object) holds the
  // only reference: the view, its context and data manager go, and with them
  // the web and network processes. The next show makes a fresh page, with the
  // reload count started again.
  gtk_widget_destroy(GTK_WIDGET(view_));
  if (failure_notice_ != nullptr) {
    g_object_unref(view_);
    gtk_widget_destroy(failure_notice_);
    failure_notice_ = nullptr;
    try_again_ = nullptr;
  }
  view_ = nullptr;
  recovery_.reset();
  painted_ = false;
  if (trim_source_ != 0) g_source_remove(trim_source_);
  trim_source_ = g_timeout_add(
      kTrimAfterMs,
      [](gpointer self) {
        static_cast<LinuxWindow*>(self)->trim_source_ = 0;
        return trim_heap(nullptr);
      },
      this);
  return true;
}

bool LinuxWindow::show_after_release() {
  if (show_pending_) return true;
  if (trim_source_ != 0) {
    g_source_remove(trim_source_);
    trim_source_ = 0;
  }
  // The page is made in a window of its own off screen, at the panel's size,
  // so that it renders as if shown; the panel maps with it once it has drawn.
  staging_ = gtk_offscreen_window_new();
  g_object_ref_sink(staging_);
  make_view(GTK_CONTAINER(staging_));
  gtk_widget_show(staging_);
  show_pending_ = true;
  focus_pending_ = false;
  // Shown from now on for everyone else: the core pushes its newest state,
  // which the new page starts with, instead of the one from before the hide.
  shown_early_ = true;
  for (auto& handler : visibility_handlers_) handler(true);
  show_timeout_ = g_timeout_add(
      kShowWaitMs,
      [](gpointer self) {
        auto* window = static_cast<LinuxWindow*>(self);
        window->show_timeout_ = 0;
        log::warn("webview: the page made again did not draw in time; showing the panel");
        window->reveal();
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

void LinuxWindow::page_drawn() {
  if (show_pending_) reveal();
}

void LinuxWindow::reveal() {
  if (!show_pending_) return;
  end_pending_show();
  // Into the panel, keeping the frame the view has drawn.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(staging_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);
  drop_staging();
  (void)show();
  if (std::exchange(focus_pending_, false)) (void)focus();
}

void LinuxWindow::cancel_pending_show() {
  if (!show_pending_) return;
  // Hidden again before the page drew: nobody saw it, so it goes again, and
  // the page stays released as it was.
  end_pending_show();
  focus_pending_ = false;
  (void)release_page();
  drop_staging();
  shown_early_ = false;
  for (auto& handler : visibility_handlers_) handler(false);
}

void LinuxWindow::end_pending_show() {
  show_pending_ = false;
  if (show_timeout_ != 0) {
    g_source_remove(show_timeout_);
    show_timeout_ = 0;
  }
}

void LinuxWindow::drop_staging() {
  gtk_widget_destroy(staging_);
  g_object_unref(staging_);
  staging_ = nullptr;
}

}  // namespace tallyden::platform
