#include "app/startup.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "app/wiring.h"
#include "build_config.h"
#include "config/identity.h"
#include "config/launch_at_login_sync.h"
#include "config/update_check.h"
#include "feedback/chime.h"
#include "host/host.h"
#include "host/system_queries.h"
#include "host/tray.h"
#include "runtime/local_storage.h"
#include "runtime/secret_store.h"
#include "service/auth_store.h"
#include "service/service_client.h"
#include "service/service_config.h"
#include "service/tracking.h"
#include "tracker/controller.h"
#include "tracker/preference_stores.h"
#include "tracker/tracking_api.h"

namespace tallyden::app {
namespace {

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The service this build talks to. A build without a publishable key (a
// development build against the local service) takes it from the
// environment; test builds may also point at another local service.
ServiceConfig service_config() {
  std::string url = build::kServiceUrl;
  if (build::kTestHooks && !from_environment("TALLYDEN_SERVICE_URL").empty()) {
    url = from_environment("TALLYDEN_SERVICE_URL");
  }
  std::string key = build::kPublishableKey;
  if (key.empty()) key = from_environment("TALLYDEN_PUBLISHABLE_KEY");
  if (key.empty()) {
    throw std::invalid_argument(
        "this build has no publishable key; set TALLYDEN_PUBLISHABLE_KEY (./run.sh does)");
  }
  return ServiceConfig::make(url, key);
}

}  // namespace

std::optional<int> run_program(const PlatformParts& parts, std::string& error) {
  ServiceConfig config;
  try {
    config = service_config();
  } catch (const std::exception& e) {
    error = std::string("service configuration: ") + e.what();
    return std::nullopt;
  }
  platform::Platform& platform = parts.platform;
  Loop& loop = parts.loop;

  // What the program keeps on the machine: the session and the preferences.
  const auto profile = defaultProfileFolder();
  LocalStorage storage(profile);
  ThemeStore theme(storage);
  PreferencesStore preferences(storage);
  IdleStore idle(storage);

  // The session lives in the desktop's keyring where one answers; nothing is
  // asked of it before the first read of the session.
  const std::unique_ptr<SecretStore> keyring = system_secret_store();
  ServiceClient client(config, loop, parts.transport, storage, profile,
                       ServiceClient::Options{.visible = true, .keyring = keyring.get()});
  AuthStore auth(client);
  ServiceSignIn sign_in(auth);
  TrackingService tracking(client);
  MixingChimePlayer chimes;

  // Launch at login and self-update. One updater for the delayed check below
  // and the page's updater commands: a handle from either names the same
  // pending update.
  LoginItemBackend login_backend(parts.login_item);
  // Releases come from the same service the program talks to.
  Updater updater(parts.download_transport, default_updater_config(config.baseUrl),
                  parts.installer);

  std::unique_ptr<TrackerController> controller;
  std::unique_ptr<ControllerCore> core;
  std::unique_ptr<host::Host> host;
  std::unique_ptr<RouterDesktopHost> desktop;

  // The host and the controller know each other only through interfaces; the
  // controller needs the host's router, the host needs the controller's core.
  struct LateCore final : host::FrontEndCore {
    host::FrontEndCore* inner = nullptr;
    host::ViewSink* sink = nullptr;
    void attach(host::ViewSink& s) override {
      sink = &s;
      if (inner != nullptr) inner->attach(s);
    }
    Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override {
      return inner->on_action(std::move(name), std::move(args));
    }
  } late_core;

  host = std::make_unique<host::Host>(platform, loop, late_core, login_backend, updater);
  desktop = std::make_unique<RouterDesktopHost>(host->router());
  desktop->set_idle_availability([&platform] { return platform.system().idle_time_available(); });
  controller = std::make_unique<TrackerController>(TrackerController::Deps{
      .loop = loop,
      .api = tracking,
      .auth = sign_in,
      .theme = theme,
      .preferences = preferences,
      .idle = idle,
      .host = desktop.get(),
      .chimes = &chimes,
      .webAppUrl = build::kWebAppUrl,
  });
  core = std::make_unique<ControllerCore>(*controller);
  late_core.inner = core.get();

  if (!parts.create_panel(host->page_hooks(), error)) {
    error = "cannot create the panel window: " + error;
    return std::nullopt;
  }
  if (auto failure = host->start()) {
    error = *failure;
    return std::nullopt;
  }
  // The bridge registered itself as the sink when the host was built; the
  // controller's states flow to it from here on.
  if (late_core.sink != nullptr) core->attach(*late_core.sink);

  // The session refresh and the controller follow the panel's visibility.
  if (platform::Window* panel = platform.windows().find(std::string(config::kPanelLabel))) {
    panel->on_visibility_changed([&](bool visible) {
      client.setVisible(visible);
      controller->setPanelVisible(visible);
    });
    panel->on_focus_changed([&](bool focused) {
      if (focused) controller->onFocus();
    });
  }

  controller->mount();
  LaunchAtLoginSync login_sync(loop, preferences, parts.login_item,
                               [&platform] { return host::is_translocated(platform.system()); });
  UpdateCheck update_check(loop, updater);
  login_sync.start();
  update_check.start();

  // A later start of the program shows this copy's panel, as the tray
  // menu's Open does.
  if (parts.single_instance != nullptr) {
    parts.single_instance->on_show_requested([&platform] {
      host::on_menu_item(platform.windows(), platform.system(), host::kMenuOpen);
    });
  }

  if (parts.on_started) parts.on_started();
  const int status = parts.run();
  if (parts.single_instance != nullptr) parts.single_instance->on_show_requested(nullptr);
  update_check.stop();
  login_sync.stop();
  return status;
}

}  // namespace tallyden::app
