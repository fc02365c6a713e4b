// Tallyden on Linux: GTK and WebKitGTK for the platform, the GLib loop,
// libsoup for HTTP, an XDG autostart entry as the login item and the tarball
// installer for updates; the rest of start-up is shared (startup.h).
#include <iostream>
#include <optional>
#include <string>

#include "app/startup.h"
#include "build_config.h"
#include "config/identity.h"
#include "config/login_item.h"
#include "config/updater_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/single_instance.h"
#include "runtime/glib_loop.h"
#include "runtime/local_storage.h"
#include "runtime/soup_transport.h"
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
  // Before anything else: a later start only hands over to the copy that
  // runs, and ends.
  std::string note;
  const auto instance = platform::SingleInstance::claim(defaultProfileFolder(), note);
  if (!note.empty()) std::cerr << "tallyden: " << note << '\n';
  if (!instance) return 0;

  std::string error;
  auto platform = platform::LinuxPlatform::create(argc, argv, error);
  if (!platform) return fatal(error);

  GlibLoop loop;
  SoupTransport transport(loop);
  SoupTransport downloads(loop, {.test_ca_file = {}, .timeouts = kDownloadTimeouts});
  const auto executable = running_executable_path();
  XdgLoginItem login_item(build::kProductName, build::kIdentifier, launch_path(executable),
                          XdgLoginItem::default_folder());
  LinuxTarballInstaller installer(executable, &start_and_exit);

  const app::PlatformParts parts {
    .platform = *platform, .loop = loop, .transport = transport, .download_transport = downloads,
    .login_item = login_item, .installer = installer,
    .create_panel =
        [&platform](platform::PageHooks hooks, std::string& failure) {
          return platform->create_window(config::kPanelWindow, std::move(hooks), failure);
        },
    .run = [&platform] { return platform->run(); }, .single_instance = instance.get(),
#if TALLYDEN_TEST_HOOKS
    .on_started = [&platform] { app::start_test_control(*platform); },
#endif
  };
  const std::optional<int> status = app::run_program(parts, error);
  return status ? *status : fatal(error);
}
