#include "platform/win32/tray_win32.h"

#include <utility>

#include "platform/win32/message_param_win32.h"
#include "platform/win32/window_win32.h"
#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

constexpr wchar_t kTrayWindowClass[] = L"TallydenTrayWindow";
constexpr UINT kIconId = 1;
constexpr UINT kShellCallback = WM_APP + 1;

bool register_tray_class(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kTrayWindowClass, &existing) != FALSE) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = kTrayWindowClass;
  return RegisterClassExW(&wc) != 0;
}

// The two signed 16-bit halves of a version 4 callback's wParam.
POINT anchor_of(WPARAM wparam) {
  return {static_cast<SHORT>(LOWORD(wparam)), static_cast<SHORT>(HIWORD(wparam))};
}

}  // namespace

std::wstring tray_tooltip(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  const std::u16string_view cut = cut_utf16(wide, kTrayTooltipUnits);
  return {cut.begin(), cut.end()};
}

std::wstring menu_item_text(const MenuItem& item) {
  std::wstring out;
  for (const wchar_t c : wide_from_utf8(item.text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  if (item.accelerator && !item.accelerator->empty()) {
    out += L'\t';
    out += wide_from_utf8(*item.accelerator);
  }
  return out;
}

std::unique_ptr<TrayIcon> Win32TrayService::create(TrayIconSpec spec, std::string& error) {
  if (spec.image.width == 0 ||
      spec.image.pixels.size() != std::size_t{spec.image.width} * spec.image.height * 4) {
    error = "the tray image is not " + std::to_string(spec.image.width) + " x " +
            std::to_string(spec.image.height) + " RGBA";
    return nullptr;
  }
  auto icon = std::make_unique<Win32TrayIcon>(instance_, std::move(spec), *this, error);
  if (!icon->valid()) return nullptr;
  return icon;
}

Win32TrayIcon::Win32TrayIcon(HINSTANCE instance, TrayIconSpec spec, Win32TrayService& service,
                             std::string& error)
    : spec_(std::move(spec)), service_(service) {
  tip_ = tray_tooltip(spec_.tooltip);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (!register_tray_class(instance, &Win32TrayIcon::window_proc)) {
    error = "cannot register the tray window class (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                          nullptr, instance, this);
  if (hwnd_ == nullptr) {
    error = "cannot create the tray window (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // Explorer runs at medium integrity like us, but an elevated copy of the
  // program would not hear the broadcast without this.
  ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);

  icon_ = icon_from_rgba(spec_.image);
  if (icon_ == nullptr) {
    error = "cannot make an icon of the tray image";
    return;
  }
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) {
    error = "cannot create the tray menu";
    return;
  }
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    const MenuItem& item = spec_.menu[i];
    if (item.kind == MenuItem::Kind::kSeparator) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = menu_item_text(item);
    // Command ids are the item's position plus one; 0 means "nothing chosen".
    if (AppendMenuW(menu_, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), i + 1,
                    text.c_str()) == FALSE) {
      error = "cannot add the menu item " + item.id;
      return;
    }
  }
  if (!add()) {
    error = "the shell refused the notification icon (is the taskbar running?)";
    return;
  }
  service_.icons_.push_back(this);
}

Win32TrayIcon::~Win32TrayIcon() {
  std::erase(service_.icons_, this);
  remove();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW Win32TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = hwnd_;
  d.uID = kIconId;
  d.uFlags = flags;
  d.uCallbackMessage = kShellCallback;
  d.hIcon = icon_;
  // tip_ is never longer than the field less its NUL.
  tip_.copy(d.szTip, tip_.size());
  d.szTip[tip_.size()] = L'\0';
  return d;
}

bool Win32TrayIcon::add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (Shell_NotifyIconW(NIM_ADD, &d) == FALSE) {
    // Left over from a copy of this window that ended without removing it.
    Shell_NotifyIconW(NIM_DELETE, &d);
    if (Shell_NotifyIconW(NIM_ADD, &d) == FALSE) return false;
  }
  added_ = true;
  d.uVersion = NOTIFYICON_VERSION_4;
  version4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
  return true;
}

void Win32TrayIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
  added_ = false;
}

bool Win32TrayIcon::set_tooltip(const std::string& text) {
  tip_ = tray_tooltip(text);
  if (!added_) return true;  // given to the shell when the icon is added again
  NOTIFYICONDATAW d = data(NIF_TIP | NIF_SHOWTIP);
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

bool Win32TrayIcon::set_title(const std::string& text) {
  // The notification area shows no text beside its icons.
  spec_.title = text;
  return true;
}

bool Win32TrayIcon::set_visible(bool visible) {
  visible_ = visible;
  if (visible == added_) return true;
  if (!visible) {
    remove();
    return true;
  }
  return add();
}

std::vector<std::wstring> Win32TrayIcon::menu_texts() const {
  std::vector<std::wstring> out;
  const int count = GetMenuItemCount(menu_);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = 255;
    if (GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info) == FALSE) continue;
    out.emplace_back((info.fType & MFT_SEPARATOR) != 0 ? L"-" : text);
  }
  return out;
}

LRESULT CALLBACK Win32TrayIcon::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = pointer_from<const CREATESTRUCTW>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Win32TrayIcon*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = pointer_from<Win32TrayIcon>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kShellCallback) {
    on_shell_callback(wparam, lparam);
    return 0;
  }
  if (message == WM_CLOSE) {
    // Asked from outside to end (the setup program replacing this copy, the
    // uninstaller): end the message loop as the menu's Quit does.
    PostQuitMessage(0);
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer (re)started: its notification area is empty.
    added_ = false;
    if (visible_ && !add()) log::warn("tray: cannot add the icon to the new taskbar");
    return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32TrayIcon::on_shell_callback(WPARAM wparam, LPARAM lparam) {
  // Version 4: the event in lParam's low word, the pointer in wParam.
  // Before: the event is all of lParam, and the pointer must be asked for.
  const UINT event = version4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
  POINT at{};
  if (version4_) {
    at = anchor_of(wparam);
  } else if (GetCursorPos(&at) == FALSE) {
    at = {};
  }
  using Kind = TrayEvent::Kind;
  switch (event) {
    case WM_LBUTTONDOWN:
      report(Kind::kClick, MouseButton::kLeft, ButtonState::kDown, at);
      break;
    case WM_LBUTTONUP:
      report(Kind::kClick, MouseButton::kLeft, ButtonState::kUp, at);
      if (spec_.menu_on_left_click) open_menu(at);
      break;
    case WM_RBUTTONDOWN:
      report(Kind::kClick, MouseButton::kRight, ButtonState::kDown, at);
      break;
    case WM_RBUTTONUP:
      report(Kind::kClick, MouseButton::kRight, ButtonState::kUp, at);
      // A version 4 shell follows with WM_CONTEXTMENU.
      if (!version4_) open_menu(at);
      break;
    case WM_MBUTTONDOWN:
      report(Kind::kClick, MouseButton::kMiddle, ButtonState::kDown, at);
      break;
    case WM_MBUTTONUP:
      report(Kind::kClick, MouseButton::kMiddle, ButtonState::kUp, at);
      break;
    case WM_LBUTTONDBLCLK:
      report(Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kDown, at);
      break;
    case WM_RBUTTONDBLCLK:
      report(Kind::kDoubleClick, MouseButton::kRight, ButtonState::kDown, at);
      break;
    case WM_MOUSEMOVE:
      report(Kind::kMove, MouseButton::kLeft, ButtonState::kUp, at);
      break;
    case WM_CONTEXTMENU:
      // The right button, or the menu key / Shift+F10 on the focused icon.
      open_menu(at);
      break;
    case NIN_KEYSELECT: {
      // Enter or Space on the focused icon: the icon's main action, as a
      // click. The shell may send it twice for one key press.
      const LONG time = GetMessageTime();
      if (last_key_select_ == time) break;
      last_key_select_ = time;
      report(Kind::kClick, MouseButton::kLeft, ButtonState::kUp, at);
      break;
    }
    default:
      break;  // NIN_SELECT repeats the mouse's button-up; balloons are not used
  }
}

void Win32TrayIcon::report(TrayEvent::Kind kind, MouseButton button, ButtonState state,
                           POINT at) const {
  if (!spec_.on_event) return;
  TrayEvent out;
  out.kind = kind;
  out.button = button;
  out.state = state;
  out.position = {at.x, at.y};
  out.icon_id = spec_.id;
  spec_.on_event(out);
}

void Win32TrayIcon::open_menu(POINT at) {
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the WM_NULL afterwards makes a second opening work at once.
  SetForegroundWindow(hwnd_);
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
  flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const auto command =
      static_cast<std::size_t>(TrackPopupMenuEx(menu_, flags, at.x, at.y, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (command == 0 || command > spec_.menu.size() || !spec_.on_menu_item) return;
  const std::string chosen = spec_.menu[command - 1].id;
  spec_.on_menu_item(chosen);
}

}  // namespace tallyden::platform
