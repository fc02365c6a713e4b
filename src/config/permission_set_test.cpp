/*
 * Pins the size and spread of the grant list and probes is_granted() around one granted call. A
 * change to the granted commands has to be matched here twice, in the total and in the count of
 * its module.
 */
#include "config/permission_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace tallyden::config {
namespace {

TEST(PermissionSet, HoldsTheGrantedCommandsSortedAndPerModule) {
  auto granted = granted_commands();
  EXPECT_EQ(granted.size(), 106U);
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  // Equal names are neighbours in a sorted list, so this finds duplicates only because the order
  // was checked first.
  EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
  std::map<std::string, int> per_module;
  for (std::string_view name : granted) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // The prefix "plugin:" is 7 characters long. In "plugin:window|set_size" the bar is at index
    // 13, so 13 - 7 = 6 characters give "window".
    per_module[std::string(name.substr(7, name.find('|') - 7))]++;
  }
  const std::map<std::string, int> expected = {{"app", 7},     {"autostart", 3}, {"event", 4},
                                               {"image", 5},   {"menu", 22},     {"path", 8},
                                               {"process", 2}, {"resources", 1}, {"tray", 11},
                                               {"updater", 4}, {"webview", 4},   {"window", 35}};
  EXPECT_EQ(per_module, expected);
}

TEST(PermissionSet, GrantsOnlyListedCommandsToThePanelShowingTheLocalPage) {
  EXPECT_TRUE(is_granted("plugin:window|set_size", "panel", Origin::kLocal));
  EXPECT_TRUE(is_granted("plugin:autostart|enable", "panel", Origin::kLocal));
  // The refusals vary the granted call above in its command, letter case, window label or origin,
  // which shows that matching is exact and that one wrong part is enough to refuse.
  EXPECT_FALSE(is_granted("plugin:window|set_decorations", "panel", Origin::kLocal));
  EXPECT_FALSE(is_granted("plugin:window|close", "panel", Origin::kLocal));
  EXPECT_FALSE(is_granted("plugin:window|Set_size", "panel", Origin::kLocal));
  EXPECT_FALSE(is_granted("plugin:window|set_size", "other", Origin::kLocal));
  EXPECT_FALSE(is_granted("plugin:window|set_size", "Panel", Origin::kLocal));
  EXPECT_FALSE(is_granted("plugin:window|set_size", "panel", Origin::kRemote));
  EXPECT_FALSE(is_granted("show_panel_at", "panel", Origin::kLocal));
}

}  // namespace
}  // namespace tallyden::config
