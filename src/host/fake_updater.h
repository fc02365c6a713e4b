// An updater for tests of the layers above it: each call answers after
// `delay` of the loop's time, as one over the network would, with the
// scripted record or failure, and is recorded.
//
//   VirtualLoop loop;
//   FakeUpdater updater(loop);
//   updater.record = config::UpdateRecord{.rid = 3, .version = "1.0.5"};
//   ... start a check ...; loop.advance(FakeUpdater::kDelay);
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/services.h"
#include "runtime/loop.h"
#include "runtime/sleep.h"

namespace tallyden::host {

class FakeUpdater final : public config::Updater {
 public:
  static constexpr Millis kDelay = 1000;

  explicit FakeUpdater(Loop& loop) : loop_(&loop) {}

  Task<std::optional<config::UpdateRecord>> check() override {
    calls.emplace_back("check");
    co_await sleep_for(*loop_, kDelay);
    if (!failure.empty()) throw std::runtime_error(failure);
    co_return record;
  }
  Task<void> download(int rid) override { return step("download", rid); }
  Task<void> install(int rid) override { return step("install", rid); }
  Task<void> download_and_install(int rid) override { return step("download_and_install", rid); }

  std::optional<config::UpdateRecord> record;  // what a check finds
  std::string failure;                         // when set, every call fails with it
  std::vector<std::string> calls;              // "check", "download 3", ...

 private:
  Task<void> step(std::string name, int rid) {
    calls.push_back(name + " " + std::to_string(rid));
    co_await sleep_for(*loop_, kDelay);
    if (!failure.empty()) throw std::runtime_error(failure);
  }

  Loop* loop_;
};

}  // namespace tallyden::host
