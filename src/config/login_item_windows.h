// The login item on Windows: a string value named after the product under the
// current user's Run key, holding the executable's full path, and the
// startup-approval record Windows keeps beside it. The rules live here; the
// registry calls come from the Win32 layer through WindowsRegistry, so they are
// tested on any platform with an in-memory registry.
//
//   WindowsLoginItem item(win32_registry, "Tallyden", executable_path_utf8);
//   item.enable();   // Run value + approval record {2, 0 x 11}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/login_item.h"

namespace tallyden {

// The current user's registry, reduced to what the login item needs. Keys are
// paths below HKEY_CURRENT_USER; texts are UTF-8 (the Win32 layer converts).
class WindowsRegistry {
 public:
  virtual ~WindowsRegistry() = default;
  [[nodiscard]] virtual std::optional<std::string> read_string(const std::string& key,
                                                               const std::string& name) const = 0;
  [[nodiscard]] virtual std::optional<std::vector<unsigned char>> read_binary(
      const std::string& key, const std::string& name) const = 0;
  // Creates the key when needed. False on failure.
  virtual bool write_string(const std::string& key, const std::string& name,
                            const std::string& value) = 0;
  // Writes only into an existing key. False when it cannot be opened or written.
  virtual bool write_binary_if_key_exists(const std::string& key, const std::string& name,
                                          const std::vector<unsigned char>& value) = 0;
  // False when there is no such value or it cannot be removed.
  virtual bool delete_value(const std::string& key, const std::string& name) = 0;
};

inline constexpr const char* kRunKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr const char* kStartupApprovedKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";

// Whether an approval record says the user switched the item off: at least 8
// bytes with a non-zero byte among the last eight.
[[nodiscard]] bool approval_record_disables(const std::vector<unsigned char>& record);

class WindowsLoginItem final : public LoginItem {
 public:
  WindowsLoginItem(WindowsRegistry& registry, std::string name, std::string executable);

  [[nodiscard]] bool is_enabled() const override;
  void enable() override;
  void disable() override;

 private:
  WindowsRegistry* registry_;
  std::string name_;
  std::string executable_;
};

}  // namespace tallyden
