// The panel as a Win32 top-level window, and the window service over the
// system's monitors. The process is per-monitor DPI aware (v2), so Windows
// reports and takes physical pixels everywhere; the definition's lengths are
// logical pixels, scaled here by the DPI of the monitor the window is on.
//
// What fills the client area is a `Win32WindowContent` (the web view): the
// window sizes it with its client area, hands it the keyboard focus and asks
// it for the page's channel. Until one is attached the window shows its plain
// background.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/identity.h"
#include "platform/platform.h"

namespace tallyden::platform {

// The seam for the web view: a child of the window's client area.
class Win32WindowContent {
 public:
  virtual ~Win32WindowContent() = default;
  // The client area changed; `client` is in physical pixels.
  virtual void fit(const RECT& client) = 0;
  // The window was activated: the keyboard goes to the content.
  virtual void take_focus() = 0;
  // The page's channel, when the content is a web view.
  virtual WebView* web_view() = 0;
  // A control of the content's own (a child window) was used: `id` is its
  // control id, `code` the notification (BN_CLICKED, ...).
  virtual void on_command(WORD /*id*/, WORD /*code*/) {}
  // The hidden window is about to show while the content has nothing drawn
  // (its page was let go): true when the content makes it again and calls
  // the window's reveal() once it has drawn. The window waits for that, or
  // for kShowWait at the most.
  virtual bool defer_show() { return false; }
};

class Win32Window final : public Window {
 public:
  // Creates the window (hidden unless the definition says visible). Check
  // valid() afterwards; `error` says why it is not.
  Win32Window(HINSTANCE instance, const config::WindowDefinition& definition, PageHooks hooks,
              std::string& error);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // How long a show waits for the content's first frame before it shows
  // what there is.
  static constexpr UINT kShowWaitMs = 1500;
  static constexpr UINT_PTR kShowWaitTimer = 1;  // its WM_TIMER id

  [[nodiscard]] bool valid() const { return hwnd_ != nullptr; }
  [[nodiscard]] HWND hwnd() const { return hwnd_; }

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

  // The web view slots in here; the window owns it from then on.
  void set_content(std::unique_ptr<Win32WindowContent> content);
  [[nodiscard]] Win32WindowContent* content() const { return content_.get(); }
  // What the web view needs from the host (the page, its messages).
  [[nodiscard]] const PageHooks& page_hooks() const { return hooks_; }
  // The content has drawn: a show that waits for it puts the window on screen.
  void reveal();

 private:
  // Hidden again before the content drew: nobody saw the show.
  void cancel_pending_show();

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  [[nodiscard]] UINT dpi() const;
  [[nodiscard]] DWORD style() const;
  [[nodiscard]] DWORD ex_style() const;
  // The frame's size for a client area of `client` physical pixels at `dpi`.
  [[nodiscard]] SIZE outer_for(SIZE client, UINT at_dpi) const;
  // The client area the logical size asks for at `at_dpi`.
  [[nodiscard]] SIZE client_for(UINT at_dpi) const;
  // Resizes the frame so that the client area is the logical size at the
  // window's DPI, keeping the top-left corner.
  bool apply_size();
  void on_dpi_changed(UINT new_dpi, const RECT& suggested);
  void apply_theme();

  std::string label_;
  PageHooks hooks_;
  HWND hwnd_ = nullptr;
  bool resizable_;
  bool maximizable_;
  // The content area's size in logical pixels, as last asked for: kept
  // across changes of monitor so that the panel has the same size on each.
  double logical_width_;
  double logical_height_;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  bool owns_icons_ = false;
  std::unique_ptr<Win32WindowContent> content_;
  // A show waiting for the content's first frame; everyone else was told of
  // it already, so the real show that follows is not told again.
  bool show_pending_ = false;
  bool focus_pending_ = false;
  bool shown_early_ = false;
  std::function<void()> close_handler_;
  std::vector<std::function<void(bool)>> visibility_handlers_;
  std::vector<std::function<void(bool)>> focus_handlers_;
};

class Win32WindowService final : public WindowService {
 public:
  Window* find(const std::string& label) override;
  std::vector<Window*> all() override;
  [[nodiscard]] std::optional<std::vector<Monitor>> monitors() const override;
  [[nodiscard]] std::optional<Monitor> primary_monitor() const override;
  [[nodiscard]] std::optional<Point> cursor_position() const override;

  std::vector<std::unique_ptr<Win32Window>> windows_;
};

// The 32-bit icon of an RGBA image (not premultiplied, rows from the top);
// null on failure. The caller destroys it with DestroyIcon.
[[nodiscard]] HICON icon_from_rgba(const RgbaImage& image);

}  // namespace tallyden::platform
