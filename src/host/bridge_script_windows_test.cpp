#include <gtest/gtest.h>

#include "host/bridge.h"

namespace tallyden::host {
namespace {

// No endpoints: with them the page's bridge would POST to an origin the web
// view does not serve instead of using the web view's own message channel.
TEST(BridgeScript, DefinesTheGlobalOnceWithoutEndpoints) {
  const std::string script = PageBridge::init_script();
  EXPECT_NE(script.find("if (window.__TALLYDEN__) return;"), std::string::npos);
  EXPECT_NE(script.find("platform: 'windows'"), std::string::npos);
  EXPECT_NE(script.find("writable: false, configurable: false"), std::string::npos);
  EXPECT_EQ(script.find("endpoint"), std::string::npos);
  EXPECT_EQ(script.find("events"), std::string::npos);
}

}  // namespace
}  // namespace tallyden::host
