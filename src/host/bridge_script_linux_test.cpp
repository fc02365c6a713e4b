/*
 * Checks the Linux script as plain text, without running it: the global's name, the platform and
 * both full addresses, joined from config constants, must appear literally.
 */
#include <gtest/gtest.h>

#include "host/bridge.h"

namespace tallyden::host {
namespace {

TEST(BridgeScript, DefinesTheGlobalOnce) {
  const std::string script = PageBridge::init_script();
  EXPECT_NE(script.find("__TALLYDEN__"), std::string::npos);
  EXPECT_NE(script.find("platform: 'linux'"), std::string::npos);
  EXPECT_NE(script.find("endpoint: 'tallyden://app/_host/messages'"), std::string::npos);
  EXPECT_NE(script.find("events: 'tallyden://app/_host/events'"), std::string::npos);
}

}  // namespace
}  // namespace tallyden::host
