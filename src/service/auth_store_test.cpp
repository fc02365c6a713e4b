#include "service/auth_store.h"

#include <gtest/gtest.h>

#include "service/test_support.h"

namespace tallyden {
namespace {

using testing::Harness;

TEST(AuthStoreTest, CheckSessionReportsLoadingThenTheOutcome) {
  Harness h;
  h.store(testing::sessionText(h.loop.now() / 1000 + 3600));
  h.start();
  AuthStore store(*h.client);
  EXPECT_TRUE(store.loading());
  EXPECT_FALSE(store.isAuthenticated());
  std::vector<std::pair<bool, bool>> seen;  // (loading, isAuthenticated) at each change
  const Subscription sub =
      store.subscribe([&] { seen.emplace_back(store.loading(), store.isAuthenticated()); });
  testing::run(h, store.checkSession());
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}}));
  EXPECT_FALSE(store.loading());
  EXPECT_TRUE(store.isAuthenticated());

  // The session disappears behind the store's back: it keeps its value until asked.
  h.storage.removeItem(testing::kStorageKey);
  EXPECT_TRUE(store.isAuthenticated());
  testing::run(h, store.checkSession());
  EXPECT_FALSE(store.isAuthenticated());
}

}  // namespace
}  // namespace tallyden
