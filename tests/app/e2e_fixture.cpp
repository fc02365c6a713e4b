#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

localservice::testing::LocalService g_service;

// Under /tmp, where the postgres user can reach it when the tests run as root.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new localservice::testing::LocalServiceEnvironment(
        g_service, {.folder_pattern = "/tmp/tallyden-e2e-svc-XXXXXX"}));

}  // namespace

const localservice::testing::LocalService& local_service() {
  return g_service;
}

}  // namespace tallyden::testing
