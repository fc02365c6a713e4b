/*
 * Fills fake service, sign-in and desktop objects with fixed projects, entries and week totals,
 * mounts a TrackerController on them and returns its view state as JSON after 15 seconds of
 * virtual time. The fakes and the controller share one VirtualLoop, so elapsed time follows the
 * calls to advance() and not the machine's clock. Nested scopes end the controller before the
 * objects it refers to, and the storage before its folder is removed.
 */
#include "sample_state.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "runtime/iso_time.h"
#include "runtime/virtual_loop.h"
#include "tracker/controller.h"
#include "tracker/controller_fakes.h"

namespace tallyden {
namespace {

constexpr Millis kMinute = 60'000;
constexpr Millis kHour = 60 * kMinute;

ProjectOption project(std::string id, std::string name, std::optional<double> rate,
                      std::string color, std::optional<std::string> clientId,
                      std::optional<std::string> client) {
  ProjectOption p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.rate = rate;
  p.color = std::move(color);
  p.is_billable = true;
  p.client_id = std::move(clientId);
  p.client_name = std::move(client);
  return p;
}

}  // namespace

std::string generateSampleState() {
  // Set before anything works out a local day or hour; tzset makes the C library take up the new
  // zone.
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LC_ALL", "C", 1);

  // Wednesday 2026-03-04 12:00 UTC.
  VirtualLoop loop;
  const Millis now = loop.now();
  // The process id keeps programs running at the same time out of each other's stored settings.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tallyden-protocol-sample-" + std::to_string(::getpid()));
  std::string json;
  {
    LocalStorage storage(folder);
    ThemeStore theme(storage);
    PreferencesStore preferences(storage);
    IdleStore idle(storage);
    FakeTrackingApi api(loop);
    FakeAuthStore auth(loop);
    FakeDesktopHost host(loop);

    const ProjectOption app =
        project("p-1", "Mobile App v2", 85, "bg-sage-600", "c-1", "Northwind Studio");
    const ProjectOption brand =
        project("p-2", "Brand refresh", 95, "#d97706", "c-2", "Fernhill Bakery");
    const ProjectOption planning =
        project("p-3", "Weekly planning", std::nullopt, "", std::nullopt, std::nullopt);
    api.projects = {app, brand, planning};
    api.clients = {{"c-2", "Fernhill Bakery"}, {"c-1", "Northwind Studio"}};
    api.defaultRate = 85;
    api.runningEntry = entryOf("e-101", app, now - 72 * kMinute, std::nullopt, true);
    TrackedEntry running = *api.runningEntry;
    // Changes only the copy listed for the day; api.runningEntry stays as entryOf made it, without
    // a duration.
    running.duration_seconds = 0;
    TrackedEntry brandEntry = entryOf("e-100", brand, now - 4 * kHour, 5400, false);
    brandEntry.description = "Brand refresh \u2014 style guide";
    TrackedEntry planningEntry = entryOf("e-099", planning, now - 3 * kHour, 1800, false);
    planningEntry.color.reset();
    api.dayEntries = {running, brandEntry, planningEntry};
    // Monday first: Wednesday's 7200 is 5400 + 1800 from the two finished entries, without the
    // running one.
    api.weekSeconds = {26100, 30600, 7200, 0, 0, 0, 0};
    api.weekEarnings = 1234.5;

    {
      TrackerController controller({.loop = loop,
                                    .api = api,
                                    .auth = auth,
                                    .theme = theme,
                                    .preferences = preferences,
                                    .idle = idle,
                                    .host = &host,
                                    .chimes = nullptr,
                                    .webAppUrl = "https://app.tallyden.com"});
      // Set before mount(), so that the controller starts with a stored session.
      auth.sessionStored = true;
      controller.mount();
      loop.advance(15'000);
      // Taken before the extra minute, which would otherwise count into the running entry's
      // duration.
      json = toJson(controller.viewState()).dump(2) + "\n";
      loop.advance(kMinute);  // let the last polls and passes finish
    }
  }
  std::filesystem::remove_all(folder);
  return json;
}

}  // namespace tallyden
