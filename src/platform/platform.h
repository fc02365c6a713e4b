// The operating system as the host sees it: the window, monitors, the tray
// icon and its menu, the shell, input idleness and the executable's path.
//
// One interface, one implementation per platform (`linux/`, later `win32/`),
// and `fake/` for unit tests. Positions and sizes are physical pixels unless a
// name says logical. Every operation reports failure in its result (false or
// an empty optional); callers decide whether to ignore it.
//
//   platform::Window* panel = platform.windows().find("panel");
//   if (panel != nullptr && panel->move_outer({100, 200})) panel->show();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallyden::platform {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point position{};
  Size size{};
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::string name{};
  Rect bounds{};     // the whole monitor in the virtual screen
  Rect work_area{};  // the part not covered by panels and docks
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A size request in the page's terms: logical (scaled by the monitor) or physical.
struct SizeRequest {
  enum class Unit { kLogical, kPhysical };
  Unit unit = Unit::kLogical;
  double width = 0;
  double height = 0;
};

enum class ResizeEdge {
  kNorth,
  kSouth,
  kEast,
  kWest,
  kNorthEast,
  kNorthWest,
  kSouthEast,
  kSouthWest
};

// The program's window. Owned by the platform for the life of the process.
class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string label() const = 0;
  [[nodiscard]] virtual std::string title() const = 0;

  [[nodiscard]] virtual std::optional<bool> is_visible() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_focused() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_maximized() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_minimized() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_fullscreen() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_resizable() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_decorated() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_always_on_top() const = 0;
  // Dark or light, as the system theme says; empty when unknown.
  [[nodiscard]] virtual std::optional<std::string> theme() const = 0;
  [[nodiscard]] virtual std::optional<double> scale_factor() const = 0;

  // Frame included ("outer") or the content area only ("inner").
  [[nodiscard]] virtual std::optional<Size> outer_size() const = 0;
  [[nodiscard]] virtual std::optional<Size> inner_size() const = 0;
  [[nodiscard]] virtual std::optional<Point> outer_position() const = 0;
  [[nodiscard]] virtual std::optional<Point> inner_position() const = 0;

  // Moves the frame's top-left corner to `position`.
  virtual bool move_outer(Point position) = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool focus() = 0;
  // Sets the content area's size.
  virtual bool set_size(SizeRequest size) = 0;
  virtual bool set_resizable(bool resizable) = 0;
  virtual bool center() = 0;
  virtual bool toggle_maximize() = 0;
  // Lets the user move (or resize) the window with the button that is down now.
  virtual bool start_dragging() = 0;
  virtual bool start_resize_dragging(ResizeEdge edge) = 0;

  // A close request of any origin. The window stays open; the handler decides.
  virtual void on_close_requested(std::function<void()> handler) = 0;
  virtual void on_visibility_changed(std::function<void(bool visible)> handler) = 0;
  virtual void on_focus_changed(std::function<void(bool focused)> handler) = 0;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  [[nodiscard]] virtual Window* find(const std::string& label) = 0;
  [[nodiscard]] virtual std::vector<Window*> all() = 0;
  // Empty when the query fails.
  [[nodiscard]] virtual std::optional<std::vector<Monitor>> monitors() const = 0;
  [[nodiscard]] virtual std::optional<Monitor> primary_monitor() const = 0;
  [[nodiscard]] virtual std::optional<Point> cursor_position() const = 0;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;  // clicks only
  ButtonState state = ButtonState::kUp;     // clicks only
  Point position{};                         // pointer, physical screen pixels
  std::string icon_id{};
};

struct MenuItem {
  enum class Kind { kText, kSeparator };
  Kind kind = Kind::kText;
  std::string id{};
  std::string text{};
  bool enabled = true;
  // "Ctrl+Q" style; shown beside the text.
  std::optional<std::string> accelerator{};

  static MenuItem separator() { return {.kind = Kind::kSeparator}; }
};

// 8-bit RGBA, not premultiplied, rows from the top.
struct RgbaImage {
  std::span<const std::uint8_t> pixels{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrayIconSpec {
  std::string id{};
  RgbaImage image{};
  bool icon_as_template = false;
  std::string title{};
  std::string tooltip{};
  std::vector<MenuItem> menu{};
  bool menu_on_left_click = false;
  std::function<void(const TrayEvent&)> on_event{};
  std::function<void(const std::string& item_id)> on_menu_item{};
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  [[nodiscard]] virtual std::string id() const = 0;
  virtual bool set_tooltip(const std::string& text) = 0;
  virtual bool set_title(const std::string& text) = 0;
  virtual bool set_visible(bool visible) = 0;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  // The icon lives until the returned handle goes away. Empty on failure, with
  // the reason in `error`.
  [[nodiscard]] virtual std::unique_ptr<TrayIcon> create(TrayIconSpec spec, std::string& error) = 0;
};

// The system's view of the user and the program.
class System {
 public:
  virtual ~System() = default;
  // Hands `url` to the desktop's default handler; no shell is involved.
  virtual bool open_url(const std::string& url) = 0;

  // A millisecond tick count (wrapping at 2^32) now and at the user's last
  // keyboard or pointer input. Empty when the system cannot tell.
  struct InputTicks {
    std::uint32_t now = 0;
    std::uint32_t last_input = 0;
  };
  [[nodiscard]] virtual std::optional<InputTicks> input_ticks() const = 0;
  // Whether input_ticks can ever answer on this desktop (a Wayland compositor
  // that tells no idle time cannot), so the settings can say so.
  [[nodiscard]] virtual bool idle_time_available() const { return true; }

  // The running executable's full path as the system reports it (bytes).
  [[nodiscard]] virtual std::optional<std::string> executable_path() const = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Starts a fresh copy of the program, then ends this one.
  virtual bool restart() = 0;
};

// One response of the page's private origin.
struct PageResponse {
  std::string body{};
  std::string content_type{};
  // The content security policy sent with it; empty: the program's default.
  std::string policy{};
};

// What the web view needs from the host: the page's files, the script that
// must run before the page's own, and where the page's messages go.
struct PageHooks {
  // Serves a path of the private origin ("/index.html").
  std::function<PageResponse(const std::string& path)> serve{};
  std::string init_script{};
  // A message the page posted; `from_page_origin` is false when it came from
  // any other origin, which the receiver must refuse.
  std::function<void(const std::string& text, bool from_page_origin)> on_message{};
  // A link or script asked for a new window or for navigation away from the page.
  std::function<void(const std::string& url)> on_external_link{};
  // The page's document was just created (before its own scripts run): what
  // the page should start with can be sent now.
  std::function<void()> on_document_start{};
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Delivers one message to the page's bridge, in order: a line of JSON text,
  // {"state": VIEW_STATE} or {"reply": REPLY}.
  virtual void send_to_page(const std::string& message) = 0;

  // Lets the page go while its window is hidden: the view and the processes
  // that draw it end, and their memory goes back to the system. The next
  // show of the window makes the page again (a new document, so
  // `on_document_start` fires) and maps the window once the page has drawn
  // (`page_drawn`), so that its first frame already shows the state. False
  // when the window is shown or this web view cannot do it.
  virtual bool release_page() { return false; }
  // The page has drawn its first frame: a show waiting for it may map the window.
  virtual void page_drawn() {}
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual WindowService& windows() = 0;
  virtual TrayService& tray() = 0;
  virtual System& system() = 0;
  // The web view inside window `label`; null when it has none.
  virtual WebView* web_view(const std::string& label) = 0;
};

}  // namespace tallyden::platform
