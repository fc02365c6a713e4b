// The login item: whether the program starts when the user logs in. The host's
// `autostart` module answers is_enabled, enable and disable through it.
//
// On Linux it is an XDG autostart entry for the current user,
// $XDG_CONFIG_HOME/autostart/com.tallyden.desktop.desktop, with Name=Tallyden
// and Exec= the running executable. An entry that the user switched off in the
// desktop's startup settings (Hidden=true, X-GNOME-Autostart-enabled=false)
// counts as not enabled; enable rewrites the entry without those markers.
//
//   XdgLoginItem item("Tallyden", "com.tallyden.desktop", running_executable_path(),
//                     XdgLoginItem::default_folder());
//   if (!item.is_enabled()) item.enable();   // throws LoginItemError
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyden {

class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // False when there is no item or the user switched it off.
  [[nodiscard]] virtual bool is_enabled() const = 0;
  // Registers the item for the running executable. Throws LoginItemError.
  virtual void enable() = 0;
  // Removes the item; throws LoginItemError when there is none.
  virtual void disable() = 0;
};

class XdgLoginItem final : public LoginItem {
 public:
  XdgLoginItem(std::string name, std::string identifier, std::filesystem::path executable,
               std::filesystem::path autostart_folder);

  // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset,
  // empty or relative.
  static std::filesystem::path default_folder();

  [[nodiscard]] bool is_enabled() const override;
  void enable() override;
  void disable() override;

  [[nodiscard]] std::filesystem::path entry_path() const;

 private:
  std::string name_;
  std::string identifier_;
  std::filesystem::path executable_;
  std::filesystem::path folder_;
};

// `path` as one argument of a desktop entry's Exec key: quoted, with the
// characters the quoting rules reserve escaped, `%` doubled, and then encoded
// as a desktop-entry string value.
[[nodiscard]] std::string desktop_exec_argument(std::string_view path);

}  // namespace tallyden
