// Page messages into the bridge and the command router: whatever text the page
// posts (from the embedded origin or not) must end in an answer or be dropped,
// never crash the host. The first byte picks the origin and how much loop time
// passes afterwards, so commands that answer later finish too.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/services.h"
#include "host/fake_updater.h"
#include "host/host.h"
#include "platform/fake/fake_platform.h"
#include "runtime/log.h"
#include "runtime/virtual_loop.h"

namespace {

using namespace tallyden;

// A core that answers signIn and fails on one action, like the real one can.
class AnsweringCore final : public host::FrontEndCore {
 public:
  void attach(host::ViewSink& sink) override { sink_ = &sink; }
  Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override {
    if (name == "signIn") co_return nlohmann::json("Invalid login credentials");
    if (name == "fail") throw std::runtime_error("failed");
    // Pushing a state that holds the page's own arguments exercises the
    // state's serialisation with arbitrary text.
    if (sink_ != nullptr) sink_->push_state(nlohmann::json{{"echo", args}});
    co_return std::nullopt;
  }

 private:
  host::ViewSink* sink_ = nullptr;
};

struct World {
  VirtualLoop loop;
  platform::FakePlatform platform;
  platform::FakeWindow& panel = platform.add_window("panel", {660, 395});
  AnsweringCore core;
  config::UnsupportedLoginItem login;
  host::FakeUpdater updater{loop};
  host::Host host{platform, loop, core, login, updater};

  World() {
    panel.visible_ = true;
    if (host.start()) throw std::logic_error("the host did not start");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ScopedLogCapture quiet;
  World world;
  const std::uint8_t control = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool from_page = (control & 1U) == 0;
  world.host.page_hooks().on_message(text, from_page);
  if ((control & 2U) != 0) world.host.page_hooks().on_message(text, from_page);
  world.loop.advance(host::FakeUpdater::kDelay * ((control >> 2U) & 3U));
  // Commands still running (the updater's answer later) run to their end, as
  // the program's loop would let them; their frames would leak otherwise.
  for (int round = 0; round < 100 && world.loop.timer_count() != 0; ++round) {
    world.loop.advance(host::FakeUpdater::kDelay);
  }
  // Every reply the page gets must be JSON.
  const auto view = world.platform.views_.find("panel");
  if (view == world.platform.views_.end() || view->second == nullptr) return 0;
  for (const std::string& message : view->second->messages_) {
    if (!nlohmann::json::accept(message)) __builtin_trap();
  }
  return 0;
}
