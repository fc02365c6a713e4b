#include "host/host.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "build_config.h"
#include "config/asset_table.h"
#include "config/identity.h"
#include "host/system_queries.h"
#include "host/tray.h"
#include "runtime/log.h"

namespace tallyden::host {
namespace {

// Test builds (never a release) take a shorter delay from
// TALLYDEN_TEST_PAGE_RELEASE_MS, so that the GUI tests and bench/ need not
// wait a minute for the page to go.
Millis page_release_delay() {
  if constexpr (build::kTestHooks) {
    const char* given = std::getenv("TALLYDEN_TEST_PAGE_RELEASE_MS");
    if (given != nullptr) {
      const std::string_view text(given);
      Millis ms = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (error == std::errc{} && end == text.data() + text.size() && ms >= 0) return ms;
      log::warn("host: ignored TALLYDEN_TEST_PAGE_RELEASE_MS =", std::string(text));
    }
  }
  return kPageReleaseDelay;
}

}  // namespace

Host::Host(platform::Platform& platform, Loop& loop, FrontEndCore& core,
           config::LoginItem& login_item, config::Updater& updater)
    : platform_(platform),
      router_(platform),
      bridge_(loop, router_, core, std::string(config::kPanelLabel), page_release_delay()) {
  router_.add_module(make_updater_module(updater));
  router_.add_module(make_process_module(platform.system()));
  router_.add_module(make_autostart_module(login_item));
  router_.add_module(make_app_module());
  router_.add_module(make_window_module(platform.windows()));
  router_.add_module(make_webview_module(platform.windows()));
  router_.add_module(make_tray_module(trays_));
  router_.add_module(make_path_module());
  for (const char* name : {"event", "image", "menu", "resources"}) {
    router_.add_module(make_unsupported_module(name));
  }
}

platform::PageHooks Host::page_hooks() {
  return {
      .serve =
          [](const std::string& path) {
            static const config::AssetTable table(config::embedded_assets());
            std::optional<config::Asset> asset = table.resolve(path);
            if (!asset) return platform::PageResponse{"", "text/plain"};
            // The built page pins its inline script and styles by hash in
            // its own policy; the header must allow them too.
            std::string policy = asset->content_type.starts_with("text/html")
                                     ? config::declared_policy(asset->bytes).value_or("")
                                     : "";
            return platform::PageResponse{std::move(asset->bytes), std::move(asset->content_type),
                                          std::move(policy)};
          },
      .init_script = PageBridge::init_script(),
      .on_message = [this](const std::string& text,
                           bool from_page_origin) { bridge_.on_message(text, from_page_origin); },
      // Links leave through the same rules as the page's own open_url calls.
      .on_external_link = [this](const std::string& url) { open_url(platform_.system(), url); },
      .on_document_start = [this] { bridge_.on_document_start(); },
  };
}

std::optional<std::string> Host::start() {
  // Close rule: a close request of any origin only hides the window.
  for (platform::Window* window : platform_.windows().all()) {
    window->on_close_requested([window] { (void)window->hide(); });
  }

  std::string error;
  std::unique_ptr<platform::TrayIcon> icon = create_tray(platform_, error);
  if (!icon) return "cannot create the tray icon: " + error;
  trays_.add(std::move(icon));

  platform::Window* panel = platform_.windows().find(std::string(config::kPanelLabel));
  if (panel == nullptr) return "the panel window does not exist";
  platform::WebView* view = platform_.web_view(std::string(config::kPanelLabel));
  if (view == nullptr) {
    // A platform whose web view is not built yet: the panel stays empty and
    // the page's states wait, but the tray and the window work.
    log::warn("host: the panel has no web view; it stays empty");
    return std::nullopt;
  }
  bridge_.connect(*view, *panel);
  return std::nullopt;
}

}  // namespace tallyden::host
