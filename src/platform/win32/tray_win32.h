// The notification-area icon (Shell_NotifyIconW, version 4) with its popup
// menu. Each icon has a hidden top-level window that receives the shell's
// callbacks; top-level, not message-only, because only top-level windows hear
// the "TaskbarCreated" broadcast after Explorer restarts, when every icon
// must be added again.
#pragma once

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tallyden::platform {

class Win32TrayIcon;

class Win32TrayService final : public TrayService {
 public:
  explicit Win32TrayService(HINSTANCE instance) : instance_(instance) {}
  std::unique_ptr<TrayIcon> create(TrayIconSpec spec, std::string& error) override;

  // Live icons, for tests.
  std::vector<Win32TrayIcon*> icons_;

 private:
  HINSTANCE instance_;
};

class Win32TrayIcon final : public TrayIcon {
 public:
  // Check valid() afterwards; `error` says why it is not.
  Win32TrayIcon(HINSTANCE instance, TrayIconSpec spec, Win32TrayService& service,
                std::string& error);
  ~Win32TrayIcon() override;
  Win32TrayIcon(const Win32TrayIcon&) = delete;
  Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;

  [[nodiscard]] bool valid() const { return added_; }
  [[nodiscard]] std::string id() const override { return spec_.id; }
  bool set_tooltip(const std::string& text) override;
  bool set_title(const std::string& text) override;
  bool set_visible(bool visible) override;

  // The window that receives the shell's callbacks.
  [[nodiscard]] HWND window() const { return hwnd_; }
  // The tooltip as handed to the shell.
  [[nodiscard]] std::wstring shell_tooltip() const { return tip_; }
  // The menu's text items in order, with "\t" and the accelerator where one is shown.
  [[nodiscard]] std::vector<std::wstring> menu_texts() const;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void on_shell_callback(WPARAM wparam, LPARAM lparam);
  void report(TrayEvent::Kind kind, MouseButton button, ButtonState state, POINT at) const;
  void open_menu(POINT at);
  [[nodiscard]] NOTIFYICONDATAW data(UINT flags) const;
  bool add();
  void remove();

  TrayIconSpec spec_;
  Win32TrayService& service_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  std::wstring tip_;
  UINT taskbar_created_ = 0;
  bool visible_ = true;
  bool added_ = false;
  // Whether the shell speaks version 4 (the pointer's position comes with
  // each callback); older shells get GetCursorPos instead.
  bool version4_ = false;
  // The time of the last keyboard selection, to drop the shell's repeat of it.
  std::optional<LONG> last_key_select_;
};

// The longest tooltip the shell keeps: szTip holds 128 units with the NUL.
inline constexpr std::size_t kTrayTooltipUnits = 127;

// `text` as the shell keeps it: at most 127 UTF-16 units, cut before a
// character that would not fit whole (never half a surrogate pair).
[[nodiscard]] std::wstring tray_tooltip(std::string_view text);

// The text of a menu item: '&' doubled (a single one marks a mnemonic), and
// the accelerator after a tab, where Windows aligns it to the right.
[[nodiscard]] std::wstring menu_item_text(const MenuItem& item);

}  // namespace tallyden::platform
