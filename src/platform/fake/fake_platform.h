// An in-memory platform for unit tests: windows, monitors, tray, system and
// web view that record every call and can be told to fail.
//
//   FakePlatform fake;
//   FakeWindow& panel = fake.add_window("panel", {660, 395});
//   fake.windows_.monitors_ = {{...}};
//   host::show_panel_at(fake.windows(), 10, 10);
//   EXPECT_EQ(panel.calls_, (std::vector<std::string>{"move 1252,637", "show", "focus"}));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallyden::platform {

// A window made of plain fields: queries return them, operations log the call and change them. The
// fields are public so that a test can set a starting state or check a result without adding to
// calls_.
class FakeWindow final : public Window {
 public:
  // The size given is the outer one; inner_ keeps its own default and does not follow it.
  FakeWindow(std::string label, Size outer) : label_(std::move(label)), outer_(outer) {}

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::string title() const override { return title_; }
  [[nodiscard]] std::optional<bool> is_visible() const override;
  [[nodiscard]] std::optional<bool> is_focused() const override { return focused_; }
  [[nodiscard]] std::optional<bool> is_maximized() const override { return maximized_; }
  [[nodiscard]] std::optional<bool> is_minimized() const override { return false; }
  [[nodiscard]] std::optional<bool> is_fullscreen() const override { return false; }
  [[nodiscard]] std::optional<bool> is_resizable() const override { return resizable_; }
  [[nodiscard]] std::optional<bool> is_decorated() const override { return true; }
  [[nodiscard]] std::optional<bool> is_always_on_top() const override { return false; }
  [[nodiscard]] std::optional<std::string> theme() const override { return "light"; }
  [[nodiscard]] std::optional<double> scale_factor() const override { return scale_; }
  [[nodiscard]] std::optional<Size> outer_size() const override;
  [[nodiscard]] std::optional<Size> inner_size() const override { return inner_; }
  [[nodiscard]] std::optional<Point> outer_position() const override { return position_; }
  // Same point as outer_position(): the fake has no frame offset between the two.
  [[nodiscard]] std::optional<Point> inner_position() const override { return position_; }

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
    visibility_handler_ = std::move(handler);
  }
  void on_focus_changed(std::function<void(bool)> handler) override {
    focus_handler_ = std::move(handler);
  }

  // Test side: what the user or the system does.
  void request_close() {
    // Without a handler the request has no effect; the window is neither hidden nor destroyed by
    // the fake itself.
    if (close_handler_) close_handler_();
  }

  std::string label_;
  std::string title_ = "Tallyden";
  Size outer_;
  Size inner_{660, 395};
  Point position_;
  // Pixels per logical unit. set_size() applies it to logical requests; the stored sizes do not
  // change when a test sets it.
  double scale_ = 1.0;
  bool visible_ = false;
  bool focused_ = false;
  bool resizable_ = false;
  bool maximized_ = false;
  // Every state-changing call in order: "move X,Y", "show", "hide", "focus", ...
  std::vector<std::string> calls_;
  // Failure switches: the query answers nothing, or the operation fails
  // (still recorded, without effect).
  bool fail_visible_query_ = false;
  bool fail_size_query_ = false;
  // Applies to all operations at once, since each of them returns what record() reports.
  bool fail_operations_ = false;

 private:
  // Appends the call and returns false when operations are set to fail. A new operation must call
  // it before changing any field, or a failed call would still have an effect.
  bool record(std::string call);
  std::function<void()> close_handler_;
  std::function<void(bool)> visibility_handler_;
  std::function<void(bool)> focus_handler_;
};

// Answers from fields a test fills in one by one, so the monitor list, the primary monitor and the
// cursor can be missing independently of each other.
class FakeWindowService final : public WindowService {
 public:
  Window* find(const std::string& label) override;
  std::vector<Window*> all() override;
  [[nodiscard]] std::optional<std::vector<Monitor>> monitors() const override { return monitors_; }
  [[nodiscard]] std::optional<Monitor> primary_monitor() const override { return primary_; }
  [[nodiscard]] std::optional<Point> cursor_position() const override { return cursor_; }

  // Held by pointer, so the addresses given out by find(), all() and add_window() stay valid as
  // the vector grows.
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  // An empty list means the query worked and found no monitor; nullopt stands for a query that
  // fails. primary_ and cursor_ start out unanswered.
  std::optional<std::vector<Monitor>> monitors_ = std::vector<Monitor>{};
  std::optional<Monitor> primary_;
  std::optional<Point> cursor_;
};

class FakeTrayIcon final : public TrayIcon {
 public:
  explicit FakeTrayIcon(std::string id) : id_(std::move(id)) {}
  [[nodiscard]] std::string id() const override { return id_; }
  bool set_tooltip(const std::string& text) override {
    tooltip_ = text;
    return true;
  }
  bool set_title(const std::string& text) override {
    title_ = text;
    return true;
  }
  bool set_visible(bool visible) override {
    visible_ = visible;
    return true;
  }
  std::string id_;
  std::string tooltip_;
  std::string title_;
  bool visible_ = true;
};

// A successful create() gives the icon to the caller and keeps the specification here. A failed
// one leaves spec_, image_copy_ and icon_ as they were.
class FakeTrayService final : public TrayService {
 public:
  std::unique_ptr<TrayIcon> create(TrayIconSpec spec, std::string& error) override;
  // The last spec created, with its handlers, for tests to fire events.
  std::optional<TrayIconSpec> spec_;
  // The pixel bytes as they were at creation, independent of the buffer they came from.
  std::vector<std::uint8_t> image_copy_;
  // Not owned: it dangles once the icon returned by create() is destroyed.
  FakeTrayIcon* icon_ = nullptr;
  // While set, create() returns null and reports this text as the error.
  std::optional<std::string> fail_with_;
};

// Records requests instead of carrying them out: request_exit() returns and the test goes on.
// Ticks and path start empty, the answer of a system that cannot tell.
class FakeSystem final : public System {
 public:
  bool open_url(const std::string& url) override {
    opened_.push_back(url);
    return true;
  }
  [[nodiscard]] std::optional<InputTicks> input_ticks() const override { return ticks_; }
  [[nodiscard]] std::optional<std::string> executable_path() const override { return exe_; }
  void request_exit(int code) override { exit_code_ = code; }
  bool restart() override {
    ++restarts_;
    return true;
  }

  std::vector<std::string> opened_;
  std::optional<InputTicks> ticks_;
  std::optional<std::string> exe_;
  // Holds the code of the latest request; empty keeps "no exit asked for" apart from an exit with
  // code 0.
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

class FakeWebView final : public WebView {
 public:
  void send_to_page(const std::string& message) override { messages_.push_back(message); }
  bool release_page() override {
    ++releases_;
    return true;
  }
  void page_drawn() override { ++drawn_; }
  std::vector<std::string> messages_;
  int releases_ = 0;
  int drawn_ = 0;
};

// Hands out its own members as the services, so references taken from it are valid only as long as
// it lives.
class FakePlatform final : public Platform {
 public:
  WindowService& windows() override { return windows_; }
  TrayService& tray() override { return tray_; }
  System& system() override { return system_; }
  WebView* web_view(const std::string& label) override;

  FakeWindow& add_window(std::string label, Size outer);

  FakeWindowService windows_;
  FakeTrayService tray_;
  FakeSystem system_;
  // Kept apart from the windows, so a test can erase a view and leave its window standing.
  // add_window() fills both under one label.
  std::map<std::string, std::unique_ptr<FakeWebView>> views_;
};

}  // namespace tallyden::platform
