// The controller on virtual time with its scripted neighbours, in UTC, on
// Wednesday 2026-03-04 12:00 (today index 2, week of Mon 2 March).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/iso_time.h"
#include "runtime/log.h"
#include "runtime/record_files.h"
#include "runtime/testing/test_environment.h"
#include "runtime/virtual_loop.h"
#include "tracker/controller.h"
#include "tracker/controller_fakes.h"

namespace tallyden::testing {

struct UtcZone {
  ScopedTimeZone zone{kUtcZone};
};

inline std::filesystem::path freshFolder() {
  static int counter = 0;
  auto folder = std::filesystem::temp_directory_path() /
                ("tallyden-controller-" + std::to_string(record_files::processId()) + "-" +
                 std::to_string(++counter));
  std::filesystem::remove_all(folder);
  return folder;
}

inline ProjectOption project(std::string id, std::string name,
                             std::optional<double> rate = std::nullopt,
                             std::optional<std::string> client = std::nullopt) {
  ProjectOption p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.rate = rate;
  p.color = "#3b82f6";
  p.client_name = std::move(client);
  return p;
}

class ControllerFixture : public ::testing::Test {
 protected:
  static constexpr Millis kMinute = 60'000;
  static constexpr Millis kHour = 60 * kMinute;

  ControllerFixture() { makeController(); }
  ~ControllerFixture() override {
    // Let every action and poll finish before their objects go away; the
    // test's own listener may refer to its locals.
    controller->setStateListener(nullptr);
    loop.advance(10 * kMinute);
    controller.reset();
    std::filesystem::remove_all(folder);
  }

  void makeController() {
    controller = std::make_unique<TrackerController>(
        TrackerController::Deps{.loop = loop,
                                .api = api,
                                .auth = auth,
                                .theme = theme,
                                .preferences = preferences,
                                .idle = idle,
                                .host = &host,
                                .chimes = &chimes,
                                .webAppUrl = "https://app.example.test/"});
  }

  // Mounts with a stored session and lets the sign-in load finish.
  void mountSignedIn() {
    auth.sessionStored = true;
    controller->mount();
    loop.advance(0);
  }

  // Runs an action to its end (as far as no delay holds it).
  void run(Task<void> action) {
    spawn(std::move(action), "test action");
    loop.advance(0);
  }

  [[nodiscard]] PanelViewModel panel() const {
    ViewState view = controller->viewState();
    EXPECT_TRUE(view.panel.has_value());
    return view.panel.value_or(PanelViewModel{});
  }

  [[nodiscard]] Millis now() const { return loop.now(); }

  UtcZone zone;
  VirtualLoop loop;
  std::filesystem::path folder = freshFolder();
  LocalStorage storage{folder};
  ThemeStore theme{storage};
  PreferencesStore preferences{storage};
  IdleStore idle{storage};
  FakeTrackingApi api{loop};
  FakeAuthStore auth{loop};
  FakeDesktopHost host{loop};
  FakeChimePlayer chimes;
  std::unique_ptr<TrackerController> controller;
};

}  // namespace tallyden::testing
