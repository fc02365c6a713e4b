#include "platform/win32/window_win32.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/win32/message_param_win32.h"
#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TallydenWindow";
// The executable's icon group (the version resource's companion).
constexpr WORD kAppIconResource = 32512;
constexpr UINT kBaseDpi = USER_DEFAULT_SCREEN_DPI;
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later); older headers lack it.
constexpr DWORD kDarkTitleBar = 20;

bool register_window_class(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kWindowClass, &existing) != FALSE) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0;
}

Rect to_rect(const RECT& r) {
  return Rect{
      {r.left, r.top},
      {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)}};
}

int physical(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / kBaseDpi));
}

HICON load_app_icon(HINSTANCE instance, int size) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR));
}

std::optional<Monitor> describe(HMONITOR handle) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(handle, &info) == FALSE) return std::nullopt;
  UINT dpi_x = kBaseDpi;
  UINT dpi_y = kBaseDpi;
  if (FAILED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = kBaseDpi;
  return Monitor{.name = utf8_from_wide(info.szDevice),
                 .bounds = to_rect(info.rcMonitor),
                 .work_area = to_rect(info.rcWork),
                 .scale_factor = static_cast<double>(dpi_x) / kBaseDpi};
}

struct MonitorList {
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
};

BOOL CALLBACK add_monitor(HMONITOR handle, HDC /*dc*/, LPRECT /*rect*/, LPARAM data) {
  auto* list = pointer_from<MonitorList>(data);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (std::optional<Monitor> monitor = describe(handle)) {
    if (GetMonitorInfoW(handle, &info) != FALSE && (info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
      list->primary = *monitor;
    }
    list->monitors.push_back(std::move(*monitor));
  }
  return TRUE;
}

std::optional<MonitorList> enumerate_monitors() {
  MonitorList list;
  if (EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&list)) ==
      FALSE) {
    return std::nullopt;
  }
  return list;
}

}  // namespace

HICON icon_from_rgba(const RgbaImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.width == 0 || image.pixels.size() != pixels * 4) return nullptr;
  // A top-down 32-bit DIB with its alpha channel: Windows draws it with
  // per-pixel transparency and ignores the mask.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                   DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = image.pixels[i * 4 + 2];
    out[i * 4 + 1] = image.pixels[i * 4 + 1];
    out[i * 4 + 2] = image.pixels[i * 4 + 0];
    out[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  // Word-aligned rows of a 1-bit mask, all zero.
  const std::size_t mask_row = ((std::size_t{image.width} + 15) / 16) * 2;
  std::vector<std::uint8_t> mask_bits(mask_row * image.height, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              mask_bits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  if (mask != nullptr) DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

Win32Window::Win32Window(HINSTANCE instance, const config::WindowDefinition& definition,
                         PageHooks hooks, std::string& error)
    : label_(definition.label),
      hooks_(std::move(hooks)),
      resizable_(definition.resizable),
      maximizable_(definition.maximizable),
      logical_width_(definition.width),
      logical_height_(definition.height) {
  if (!register_window_class(instance, &Win32Window::window_proc)) {
    error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // Windows draws the minimise and maximise buttons as a pair: without the
  // minimise style that one is shown disabled, and the system menu's
  // Minimise item with it.
  DWORD window_style = definition.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (definition.decorations && definition.minimizable) window_style |= WS_MINIMIZEBOX;
  if (definition.decorations && definition.maximizable) window_style |= WS_MAXIMIZEBOX;
  if (definition.resizable) window_style |= WS_THICKFRAME;
  window_style |= WS_CLIPCHILDREN;
  DWORD window_ex_style = 0;
  if (definition.skip_taskbar) window_ex_style |= WS_EX_TOOLWINDOW;
  if (definition.always_on_top) window_ex_style |= WS_EX_TOPMOST;
  const std::wstring title = wide_from_utf8(definition.title);
  hwnd_ = CreateWindowExW(window_ex_style, kWindowClass, title.c_str(), window_style, CW_USEDEFAULT,
                          CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    error = "cannot create the window (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  if (!definition.closable) {
    EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }

  const UINT at_dpi = dpi();
  big_icon_ = load_app_icon(instance, GetSystemMetricsForDpi(SM_CXICON, at_dpi));
  small_icon_ = load_app_icon(instance, GetSystemMetricsForDpi(SM_CXSMICON, at_dpi));
  if (big_icon_ == nullptr || small_icon_ == nullptr) {
    // No icon resource (a test executable): the window image compiled in.
    if (big_icon_ != nullptr) DestroyIcon(big_icon_);
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
    big_icon_ = icon_from_rgba({config::kAppIconRgba, config::kAppIconSize, config::kAppIconSize});
    small_icon_ = nullptr;
  }
  owns_icons_ = true;
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(small_icon_ != nullptr ? small_icon_ : big_icon_));

  apply_theme();
  (void)apply_size();
  if (definition.center) (void)center();
  if (definition.visible) {
    ShowWindow(hwnd_, definition.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    if (definition.focus) (void)focus();
  }
}

Win32Window::~Win32Window() {
  content_.reset();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (owns_icons_) {
    if (big_icon_ != nullptr) DestroyIcon(big_icon_);
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  }
}

void Win32Window::set_content(std::unique_ptr<Win32WindowContent> content) {
  content_ = std::move(content);
  RECT client{};
  if (content_ != nullptr && GetClientRect(hwnd_, &client) != FALSE) content_->fit(client);
}

UINT Win32Window::dpi() const {
  const UINT value = GetDpiForWindow(hwnd_);
  return value != 0 ? value : kBaseDpi;
}

DWORD Win32Window::style() const {
  auto current = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  current &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const bool decorated = (current & WS_CAPTION) == WS_CAPTION;
  if (resizable_) current |= WS_THICKFRAME;
  if (decorated && maximizable_) current |= WS_MAXIMIZEBOX;
  return current;
}

DWORD Win32Window::ex_style() const {
  return static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
}

SIZE Win32Window::client_for(UINT at_dpi) const {
  return {physical(logical_width_, at_dpi), physical(logical_height_, at_dpi)};
}

SIZE Win32Window::outer_for(SIZE client, UINT at_dpi) const {
  RECT r{0, 0, client.cx, client.cy};
  if (AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), at_dpi) == FALSE) return client;
  return {r.right - r.left, r.bottom - r.top};
}

bool Win32Window::apply_size() {
  const UINT at_dpi = dpi();
  const SIZE outer = outer_for(client_for(at_dpi), at_dpi);
  return SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

void Win32Window::apply_theme() {
  // The title bar follows the apps' light or dark mode, as the page does.
  const BOOL dark = theme() == std::optional<std::string>("dark") ? TRUE : FALSE;
  // Older systems answer that they do not know the attribute: a light bar.
  DwmSetWindowAttribute(hwnd_, kDarkTitleBar, &dark, sizeof(dark));
}

void Win32Window::on_dpi_changed(UINT new_dpi, const RECT& suggested) {
  // Windows suggests a rectangle scaled from the old one; the panel keeps its
  // logical size exactly instead, at the suggested position.
  const SIZE outer = outer_for(client_for(new_dpi), new_dpi);
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Win32Window::title() const {
  const int length = GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return utf8_from_wide(text);
}

std::optional<bool> Win32Window::is_visible() const {
  // A show that waits for the content's first frame counts as shown.
  return show_pending_ || IsWindowVisible(hwnd_) != FALSE;
}

std::optional<bool> Win32Window::is_focused() const {
  return GetForegroundWindow() == hwnd_;
}

std::optional<bool> Win32Window::is_maximized() const {
  return IsZoomed(hwnd_) != FALSE;
}

std::optional<bool> Win32Window::is_minimized() const {
  return IsIconic(hwnd_) != FALSE;
}

std::optional<bool> Win32Window::is_fullscreen() const {
  // Fullscreen is a frameless window over a whole monitor.
  if ((GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) return false;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  RECT frame{};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info) == FALSE ||
      GetWindowRect(hwnd_, &frame) == FALSE) {
    return std::nullopt;
  }
  return EqualRect(&frame, &info.rcMonitor) != FALSE;
}

std::optional<bool> Win32Window::is_resizable() const {
  return resizable_;
}

std::optional<bool> Win32Window::is_decorated() const {
  return (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

std::optional<bool> Win32Window::is_always_on_top() const {
  return (ex_style() & WS_EX_TOPMOST) != 0;
}

std::optional<std::string> Win32Window::theme() const {
  // The apps' mode of Settings > Personalisation > Colours; a system
  // without the setting only has the light mode.
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(
          HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return "light";
  }
  return light == 0 ? "dark" : "light";
}

std::optional<double> Win32Window::scale_factor() const {
  return static_cast<double>(dpi()) / kBaseDpi;
}

std::optional<Size> Win32Window::outer_size() const {
  RECT r{};
  if (GetWindowRect(hwnd_, &r) == FALSE) return std::nullopt;
  return to_rect(r).size;
}

std::optional<Size> Win32Window::inner_size() const {
  RECT r{};
  if (GetClientRect(hwnd_, &r) == FALSE) return std::nullopt;
  return to_rect(r).size;
}

std::optional<Point> Win32Window::outer_position() const {
  RECT r{};
  if (GetWindowRect(hwnd_, &r) == FALSE) return std::nullopt;
  return Point{r.left, r.top};
}

std::optional<Point> Win32Window::inner_position() const {
  POINT origin{0, 0};
  if (ClientToScreen(hwnd_, &origin) == FALSE) return std::nullopt;
  return Point{origin.x, origin.y};
}

bool Win32Window::move_outer(Point position) {
  // Landing on a monitor of another DPI brings WM_DPICHANGED, which keeps
  // the logical size there.
  return SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

bool Win32Window::show() {
  if (show_pending_) return true;
  if (IsWindowVisible(hwnd_) == FALSE && content_ != nullptr && content_->defer_show()) {
    // Shown from now on for everyone else: the core sends its newest state,
    // which the page made again starts with; the window follows its frame.
    show_pending_ = true;
    shown_early_ = true;
    focus_pending_ = false;
    SetTimer(hwnd_, kShowWaitTimer, kShowWaitMs, nullptr);
    for (auto& handler : visibility_handlers_) handler(true);
    return true;
  }
  ShowWindow(hwnd_, IsIconic(hwnd_) != FALSE ? SW_RESTORE : SW_SHOW);
  return IsWindowVisible(hwnd_) != FALSE;
}

void Win32Window::reveal() {
  if (!show_pending_) return;
  show_pending_ = false;
  KillTimer(hwnd_, kShowWaitTimer);
  ShowWindow(hwnd_, IsIconic(hwnd_) != FALSE ? SW_RESTORE : SW_SHOW);
  if (std::exchange(focus_pending_, false)) (void)focus();
}

void Win32Window::cancel_pending_show() {
  if (!show_pending_) return;
  show_pending_ = false;
  focus_pending_ = false;
  shown_early_ = false;
  KillTimer(hwnd_, kShowWaitTimer);
  for (auto& handler : visibility_handlers_) handler(false);
}

bool Win32Window::hide() {
  cancel_pending_show();
  ShowWindow(hwnd_, SW_HIDE);
  return IsWindowVisible(hwnd_) == FALSE;
}

bool Win32Window::focus() {
  if (show_pending_) {
    // The window takes the keyboard when it appears.
    focus_pending_ = true;
    return true;
  }
  if (IsWindowVisible(hwnd_) == FALSE) return false;
  if (IsIconic(hwnd_) != FALSE) ShowWindow(hwnd_, SW_RESTORE);
  // Windows lets a process take the foreground only with the user's leave.
  // A click on our tray icon, a pick in its menu (the menu's owner window
  // was made foreground before it opened) and a start from the shell all
  // grant it, and those are the paths that show the panel. Without it,
  // Windows flashes the taskbar button instead, which is the system's rule
  // and not worked around.
  const bool foreground = SetForegroundWindow(hwnd_) != FALSE;
  if (content_ != nullptr) {
    content_->take_focus();
  } else {
    SetFocus(hwnd_);
  }
  return foreground && GetForegroundWindow() == hwnd_;
}

bool Win32Window::set_size(SizeRequest size) {
  if (!(size.width > 0) || !(size.height > 0)) return false;
  const double scale = static_cast<double>(dpi()) / kBaseDpi;
  if (size.unit == SizeRequest::Unit::kLogical) {
    logical_width_ = size.width;
    logical_height_ = size.height;
  } else {
    logical_width_ = size.width / scale;
    logical_height_ = size.height / scale;
  }
  if (IsZoomed(hwnd_) != FALSE) ShowWindow(hwnd_, SW_RESTORE);
  return apply_size();
}

bool Win32Window::set_resizable(bool resizable) {
  resizable_ = resizable;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(style()));
  // The frame's thickness changed: keep the content area's size.
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return IsZoomed(hwnd_) != FALSE || apply_size();
}

bool Win32Window::center() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  RECT frame{};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info) == FALSE ||
      GetWindowRect(hwnd_, &frame) == FALSE) {
    return false;
  }
  // Centred in the work area, so that a taskbar never covers part of it.
  const RECT& area = info.rcWork;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  return move_outer({area.left + (area.right - area.left - width) / 2,
                     area.top + (area.bottom - area.top - height) / 2});
}

bool Win32Window::toggle_maximize() {
  ShowWindow(hwnd_, IsZoomed(hwnd_) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
  return true;
}

namespace {

// Starts the system's move or size loop as if the user pressed the primary
// button on `hit` of the frame. Posted, not sent: the loop runs after the
// caller has answered, and ends when the button comes up.
bool begin_frame_drag(HWND hwnd, WPARAM hit) {
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0) return false;
  POINT cursor{};
  if (GetCursorPos(&cursor) == FALSE) return false;
  ReleaseCapture();
  const POINTS at{static_cast<SHORT>(cursor.x), static_cast<SHORT>(cursor.y)};
  LPARAM position = 0;
  std::memcpy(&position, &at, sizeof(at));
  return PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, position) != FALSE;
}

}  // namespace

bool Win32Window::start_dragging() {
  return begin_frame_drag(hwnd_, HTCAPTION);
}

bool Win32Window::start_resize_dragging(ResizeEdge edge) {
  if (!resizable_) return false;
  WPARAM hit = HTBOTTOMRIGHT;
  switch (edge) {
    case ResizeEdge::kNorth:
      hit = HTTOP;
      break;
    case ResizeEdge::kSouth:
      hit = HTBOTTOM;
      break;
    case ResizeEdge::kEast:
      hit = HTRIGHT;
      break;
    case ResizeEdge::kWest:
      hit = HTLEFT;
      break;
    case ResizeEdge::kNorthEast:
      hit = HTTOPRIGHT;
      break;
    case ResizeEdge::kNorthWest:
      hit = HTTOPLEFT;
      break;
    case ResizeEdge::kSouthEast:
      hit = HTBOTTOMRIGHT;
      break;
    case ResizeEdge::kSouthWest:
      hit = HTBOTTOMLEFT;
      break;
  }
  return begin_frame_drag(hwnd_, hit);
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = pointer_from<const CREATESTRUCTW>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Win32Window*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = pointer_from<Win32Window>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_CLOSE:
      // Never destroyed by a close request: the handler decides.
      if (close_handler_) close_handler_();
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = pointer_from<const WINDOWPOS>(lparam);
      if ((pos->flags & SWP_SHOWWINDOW) != 0) {
        if (!std::exchange(shown_early_, false)) {
          for (auto& handler : visibility_handlers_) handler(true);
        }
      } else if ((pos->flags & SWP_HIDEWINDOW) != 0) {
        for (auto& handler : visibility_handlers_) handler(false);
      }
      break;  // DefWindowProc turns it into WM_SIZE and WM_MOVE
    }
    case WM_TIMER:
      if (wparam == kShowWaitTimer) {
        log::warn("webview: the page made again did not draw in time; showing the panel");
        reveal();
        return 0;
      }
      break;
    case WM_SIZE: {
      RECT client{};
      if (content_ != nullptr && GetClientRect(hwnd_, &client) != FALSE) content_->fit(client);
      return 0;
    }
    case WM_ACTIVATE: {
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      for (auto& handler : focus_handlers_) handler(active);
      if (active && content_ != nullptr) {
        content_->take_focus();
        return 0;
      }
      break;
    }
    case WM_COMMAND:
      // From a control of the content (a button), not a menu or accelerator.
      if (lparam != 0 && content_ != nullptr) {
        content_->on_command(LOWORD(wparam), HIWORD(wparam));
        return 0;
      }
      break;
    case WM_GETDPISCALEDSIZE: {
      // Before a move to a monitor of another DPI: the size there, so that
      // Windows keeps the right point under the pointer while dragging.
      const auto new_dpi = static_cast<UINT>(wparam);
      const SIZE outer = outer_for(client_for(new_dpi), new_dpi);
      *pointer_from<SIZE>(lparam) = outer;
      return TRUE;
    }
    case WM_SETTINGCHANGE:
      if (lparam != 0 &&
          std::wstring_view(pointer_from<const wchar_t>(lparam)) == L"ImmersiveColorSet") {
        apply_theme();
      }
      break;
    case WM_DPICHANGED:
      on_dpi_changed(HIWORD(wparam), *pointer_from<const RECT>(lparam));
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Window* Win32WindowService::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> Win32WindowService::all() {
  std::vector<Window*> out;
  out.reserve(windows_.size());
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::optional<std::vector<Monitor>> Win32WindowService::monitors() const {
  std::optional<MonitorList> list = enumerate_monitors();
  if (!list) return std::nullopt;
  return std::move(list->monitors);
}

std::optional<Monitor> Win32WindowService::primary_monitor() const {
  if (std::optional<MonitorList> list = enumerate_monitors(); list && list->primary) {
    return list->primary;
  }
  // The primary monitor is the one holding the origin of the virtual screen.
  return describe(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Point> Win32WindowService::cursor_position() const {
  POINT p{};
  if (GetCursorPos(&p) == FALSE) return std::nullopt;
  return Point{p.x, p.y};
}

}  // namespace tallyden::platform
