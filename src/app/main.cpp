// Tallyden: builds the platform, the host and the front-end core, then runs
// the event loop until Quit.
#include <iostream>
#include <string>

#include "build_config.h"
#include "config/identity.h"
#include "config/services.h"
#include "host/host.h"
#include "host/loading_core.h"
#include "platform/linux/linux_platform.h"
#include "runtime/glib_loop.h"
#if TALLYDEN_TEST_HOOKS
#include "app/test_control.h"
#endif

namespace {

int fatal(const std::string& what) {
  std::cerr << "tallyden: fatal: " << what << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyden;
  std::string error;
  auto platform = platform::LinuxPlatform::create(argc, argv, error);
  if (!platform) return fatal(error);

  GlibLoop loop;
  // The front-end core; the tracker controller takes this place.
  host::LoadingCore core;
  config::UnsupportedLoginItem login_item;
  config::UnsupportedUpdater updater;

  host::Host host(*platform, loop, core, login_item, updater);
  if (!platform->create_window(config::kPanelWindow, host.page_hooks(), error)) {
    return fatal("cannot create the panel window: " + error);
  }
  if (auto failure = host.start()) return fatal(*failure);
#if TALLYDEN_TEST_HOOKS
  app::start_test_control(*platform);
#endif
  return platform->run();
}
