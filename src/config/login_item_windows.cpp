#include "config/login_item_windows.h"

#include <algorithm>

namespace tallyden {

bool approval_record_disables(const std::vector<unsigned char>& record) {
  if (record.size() < 8) return false;
  return std::any_of(record.end() - 8, record.end(), [](unsigned char b) { return b != 0; });
}

WindowsLoginItem::WindowsLoginItem(WindowsRegistry& registry, std::string name,
                                   std::string executable)
    : registry_(&registry), name_(std::move(name)), executable_(std::move(executable)) {
}

bool WindowsLoginItem::is_enabled() const {
  if (!registry_->read_string(kRunKey, name_)) return false;
  const auto approval = registry_->read_binary(kStartupApprovedKey, name_);
  return !(approval && approval_record_disables(*approval));
}

void WindowsLoginItem::enable() {
  if (executable_.empty()) throw LoginItemError("the running program's path is unknown");
  if (!registry_->write_string(kRunKey, name_, executable_)) {
    throw LoginItemError("could not write the Run value " + name_);
  }
  // Marks the item approved again if the user had switched it off; a missing
  // approval key is no error.
  std::vector<unsigned char> approved(12, 0);
  approved[0] = 2;
  (void)registry_->write_binary_if_key_exists(kStartupApprovedKey, name_, approved);
}

void WindowsLoginItem::disable() {
  // The approval record stays, as Windows itself leaves it.
  if (!registry_->delete_value(kRunKey, name_)) {
    throw LoginItemError("there is no Run value " + name_ + " to remove");
  }
}

}  // namespace tallyden
