// One tick of a running timer with the panel shown: the controller updates
// the elapsed seconds, recomputes the whole view state and serialises it for
// the page. Measured for a selected day of 10, 100 and 1,000 entries.
//
//   build/release/bench/controller/controller_tick_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "runtime/iso_time.h"
#include "runtime/virtual_loop.h"
#include "tracker/controller.h"
#include "tracker/controller_fakes.h"

namespace tallyden {
namespace {

ProjectOption projectNo(int i) {
  ProjectOption p;
  p.id = "p-" + std::to_string(i);
  p.name = "Project " + std::to_string(i);
  p.rate = 60.0 + i;
  p.color = "#3b82f6";
  p.is_billable = true;
  p.client_name = "Client " + std::to_string(i % 7);
  return p;
}

// A selected day of `count` entries, the first one running.
TrackerState dayOf(int count, Instant now) {
  TrackerState state;
  state.loading = false;
  state.selectedDay = mondayIndex(now);
  for (int i = 0; i < 20; ++i) state.projects.push_back(projectNo(i));
  state.clients = {{"c-1", "Client 1"}, {"c-2", "Client 2"}};
  for (int i = 0; i < count; ++i) {
    const ProjectOption& p = state.projects[static_cast<std::size_t>(i % 20)];
    state.dayEntries.push_back(
        entryOf("e-" + std::to_string(i), p, now - Instant{i + 1} * 60'000, 30 + i));
  }
  state.weekSeconds = {20000, 30000, 10000, 0, 0, 0, 0};
  state.storedWeekEarnings = 1234.5;
  state.isRunning = true;
  state.activeEntryId = "e-0";
  state.activeProject = state.projects[0];
  state.timerStart = now - 4321'000;
  state.elapsedSeconds = 4321;
  return state;
}

void setUp() {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LC_ALL", "C", 1);
}

// The computation alone: view model, JSON tree and text.
void BM_ViewStateRecompute(benchmark::State& bench) {
  setUp();
  const Instant now = VirtualLoop::kDefaultStart;
  TrackerState state = dayOf(static_cast<int>(bench.range(0)), now);
  std::size_t bytes = 0;
  for (auto _ : bench) {
    ++state.elapsedSeconds;
    ViewState view;
    view.screen = Screen::kPanel;
    view.panel = buildPanelViewModel(state, {}, now);
    const std::string json = toJson(view).dump();
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  bench.counters["json_bytes"] = static_cast<double>(bytes);
  bench.SetComplexityN(bench.range(0));
}
BENCHMARK(BM_ViewStateRecompute)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// A whole tick through the controller on virtual time: the one-second timer
// fires, the tray pass runs against a scripted host and the coalesced push
// hands the JSON text to the page's listener.
void BM_ControllerTick(benchmark::State& bench) {
  setUp();
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tallyden-tick-bench-" + std::to_string(::getpid()));
  {
    VirtualLoop loop;
    LocalStorage storage(folder);
    ThemeStore theme(storage);
    PreferencesStore preferences(storage);
    IdleStore idle(storage);
    FakeTrackingApi api(loop);
    FakeAuthStore auth(loop);
    FakeDesktopHost host(loop);
    const TrackerState day = dayOf(static_cast<int>(bench.range(0)), loop.now());
    api.projects = day.projects;
    api.clients = day.clients;
    api.dayEntries = day.dayEntries;
    api.weekSeconds = day.weekSeconds;
    api.runningEntry = day.dayEntries.front();
    api.runningEntry->end_time.reset();
    api.runningEntry->start_time = format_iso_utc(loop.now() - 4321'000);
    host.idleSeconds = 0;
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
      std::size_t pushes = 0;
      std::size_t bytes = 0;
      // What the host does with a push: serialise it for the page.
      controller.setStateListener([&](const nlohmann::ordered_json& state) {
        ++pushes;
        bytes = state.dump().size();
      });
      auth.sessionStored = true;
      controller.mount();
      loop.advance(0);
      for (auto _ : bench) {
        loop.advance(1000);
        if (host.tooltips.size() > 64) host.tooltips.clear();
        if (host.commands.size() > 64) host.commands.clear();
      }
      bench.counters["json_bytes"] = static_cast<double>(bytes);
      bench.counters["pushes"] = static_cast<double>(pushes);
      controller.setStateListener(nullptr);
      loop.advance(60'000);
    }
  }
  std::filesystem::remove_all(folder);
  bench.SetComplexityN(bench.range(0));
}
BENCHMARK(BM_ControllerTick)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace tallyden

BENCHMARK_MAIN();
