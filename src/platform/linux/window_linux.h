// The GTK window with its WebKitGTK view, and the window service over GDK's
// monitors. Positions and sizes are converted between GDK's logical pixels
// and the host's physical pixels with the scale factor.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "config/identity.h"
#include "platform/platform.h"
#include "runtime/glib_loop.h"
#include "runtime/page_recovery.h"

namespace tallyden::platform {

class LinuxWindow final : public Window, public WebView {
 public:
  LinuxWindow(const config::WindowDefinition& definition, PageHooks hooks);
  ~LinuxWindow() override;
  LinuxWindow(const LinuxWindow&) = delete;
  LinuxWindow& operator=(const LinuxWindow&) = delete;

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::string title() const override;
  [[nodiscard]] std::optional<bool> is_visible() const override;
  [[nodiscard]] std::optional<bool> is_focused() const override;
  [[nodiscard]] std::optional<bool> is_maximized() const override;
  [[nodiscard]] std::optional<bool> is_minimized() const override;
  [[nodiscard]] std::optional<bool> is_fullscreen() const override;
  [[nodiscard]] std::optional<bool> is_resizable() const override;
  [[nodiscard]] std::optional<bool> is_decorated() const override;
  [[nodiscard]] std::optional<bool> is_always_on_top() const override;
  [[nodiscard]] std::optional<std::string> theme() const override;
  [[nodiscard]] std::optional<double> scale_factor() const override;
  [[nodiscard]] std::optional<Size> outer_size() const override;
  [[nodiscard]] std::optional<Size> inner_size() const override;
  [[nodiscard]] std::optional<Point> outer_position() const override;
  [[nodiscard]] std::optional<Point> inner_position() const override;

  bool move_outer(Point position) override;
  bool show() override;
  bool hide() override;
  bool focus() override;
  bool set_size(SizeRequest size) override;
  bool set_resizable(bool resizable) override;
  bool center() override;
  bool toggle_maximize() override;
  bool start_dragging() override;
  bool start_resize_dragging(ResizeEdge edge) override;

  void on_close_requested(std::function<void()> handler) override {
    close_handler_ = std::move(handler);
  }
  void on_visibility_changed(std::function<void(bool)> handler) override {
    visibility_handlers_.push_back(std::move(handler));
  }
  void on_focus_changed(std::function<void(bool)> handler) override {
    focus_handlers_.push_back(std::move(handler));
  }

  void send_to_page(const std::string& message) override;
  bool release_page() override;
  void page_drawn() override;

  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  // Null while the page is released.
  [[nodiscard]] WebKitWebView* gtk_web_view() const { return view_; }
  // True once the page's first frame is painted.
  [[nodiscard]] bool page_painted() const { return painted_; }
  // The notice's "Try again" button while the notice stands in for the page.
  [[nodiscard]] GtkWidget* try_again_button() const { return try_again_; }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_show(GtkWidget* widget, gpointer self);
  static void on_hide(GtkWidget* widget, gpointer self);
  static void on_active(GObject* object, GParamSpec* spec, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void take_messages(WebKitURISchemeRequest* request);
  void wait_for_messages(WebKitURISchemeRequest* request);
  void answer_waiting(guint status);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // After the page's process died too often: the window's own notice in
  // place of the web view, with a button that tries again.
  void show_page_failure();
  static void on_try_again(GtkButton* button, gpointer self);

  // The view with its own context, loading the page, added to `parent`.
  void make_view(GtkContainer* parent);
  // show() while the page is released: makes it off screen; reveal() maps
  // the panel with it once it has drawn.
  bool show_after_release();
  void reveal();
  void cancel_pending_show();
  void end_pending_show();
  void drop_staging();

  [[nodiscard]] int scale() const;
  [[nodiscard]] bool is_page_uri(const char* uri) const;
  void apply_size_hints();

  std::string label_;
  bool devtools_;
  // A fixed-size window is pinned by min = max size hints at the size last
  // asked for (logical pixels). GTK's own non-resizable mode would fix it at
  // the web view's natural size instead, which keeps the largest height the
  // page has ever had.
  bool resizable_;
  int width_;
  int height_;
  std::string url_;
  PageHooks hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // null while released
  // While a show waits for the page made again: the off-screen window it is
  // made in, and the time limit of the wait.
  GtkWidget* staging_ = nullptr;
  bool show_pending_ = false;
  bool focus_pending_ = false;
  // The visibility handlers heard "shown" when the pending show began.
  bool shown_early_ = false;
  guint show_timeout_ = 0;
  guint trim_source_ = 0;
  std::optional<Point> hidden_at_;  // logical frame position when last hidden
  bool layer_shell_ = false;        // placed as a layer surface (layer_shell_linux.h)
  bool painted_ = false;
  // The page's pending GET for the host's messages (a reference is held), and
  // what waits to go out with the next one.
  WebKitURISchemeRequest* waiting_ = nullptr;
  std::string outbox_;
  std::function<void()> close_handler_;
  std::vector<std::function<void(bool)>> visibility_handlers_;
  std::vector<std::function<void(bool)>> focus_handlers_;
  // Reloads of a page whose process died, bounded (runtime/page_recovery.h).
  GlibLoop loop_;
  PageRecovery recovery_;
  GtkWidget* failure_notice_ = nullptr;  // shown in place of view_ (then held by a reference)
  GtkWidget* try_again_ = nullptr;
};

class LinuxWindowService final : public WindowService {
 public:
  Window* find(const std::string& label) override;
  std::vector<Window*> all() override;
  [[nodiscard]] std::optional<std::vector<Monitor>> monitors() const override;
  [[nodiscard]] std::optional<Monitor> primary_monitor() const override;
  [[nodiscard]] std::optional<Point> cursor_position() const override;

  std::vector<std::unique_ptr<LinuxWindow>> windows_;
};

}  // namespace tallyden::platform
