// The current user's registry (HKEY_CURRENT_USER) behind the login item's
// WindowsRegistry: UTF-8 keys, names and strings in, UTF-16 to Windows.
//
//   Win32Registry registry;
//   WindowsLoginItem item(registry, "Tallyden", executable_utf8);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/login_item_windows.h"

namespace tallyden::platform {

class Win32Registry final : public WindowsRegistry {
 public:
  [[nodiscard]] std::optional<std::string> read_string(const std::string& key,
                                                       const std::string& name) const override;
  [[nodiscard]] std::optional<std::vector<unsigned char>> read_binary(
      const std::string& key, const std::string& name) const override;
  bool write_string(const std::string& key, const std::string& name,
                    const std::string& value) override;
  bool write_binary_if_key_exists(const std::string& key, const std::string& name,
                                  const std::vector<unsigned char>& value) override;
  bool delete_value(const std::string& key, const std::string& name) override;
};

}  // namespace tallyden::platform
