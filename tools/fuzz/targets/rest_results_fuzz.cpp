// The service's answers to the database requests: every tracking operation
// reads a body the fuzzer writes, under a status it picks. Whatever arrives,
// an operation ends with its value or a ServiceError, never another exception
// or a crash; entries read back never carry negative seconds.
//
// Input: byte 0 picks the operation, byte 1 the status; with bit 7 of byte 0
// the sign-in service's user answer is the same body too. The rest is the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "runtime/log.h"
#include "service/test_support.h"
#include "service/tracking.h"
#include "service_world.h"

namespace {

using namespace tallyden;

constexpr std::array<int, 12> kStatuses = {200, 201, 204, 206, 300, 400,
                                           401, 404, 406, 409, 500, 503};

Task<void> operation(TrackingService* api, unsigned which, Instant now) {
  switch (which % 16) {
    case 0:
      co_await api->getProjects();
      break;
    case 1:
      co_await api->getClients();
      break;
    case 2:
      for (const TrackedEntry& entry : co_await api->getEntriesForDate(now)) {
        if (entry.duration_seconds && *entry.duration_seconds < 0) __builtin_trap();
      }
      break;
    case 3:
      co_await api->getWeekHours(now);
      break;
    case 4:
      co_await api->getWeekEarnings(now);
      break;
    case 5:
      co_await api->startEntry("p1", "work", "0b6f1f8e-3a52-4f0e-9a7e-2f1c0c9d5a12");
      break;
    case 6:
      co_await api->stopEntry("e1", 90);
      break;
    case 7:
      co_await api->continueEntry("e1", 90);
      break;
    case 8:
      co_await api->resetEntryStart("e1");
      break;
    case 9:
      co_await api->addManualEntry("p1", "work", now, 600, "0b6f1f8e-3a52-4f0e-9a7e-2f1c0c9d5a13");
      break;
    case 10:
      co_await api->deleteEntry("e1");
      break;
    case 11:
      co_await api->updateEntry("e1", Json{{"description", "x"}});
      break;
    case 12:
      co_await api->createProject(
          NewProject{.id = "0b6f1f8e-3a52-4f0e-9a7e-2f1c0c9d5a14", .name = "New", .rate = 80.0});
      break;
    case 13:
      co_await api->getUserDefaultRate();
      break;
    case 14:
      co_await api->getLastStoppedEntry();
      break;
    default:
      if (auto running = co_await api->getRunningEntry()) {
        if (running->duration_seconds && *running->duration_seconds < 0) __builtin_trap();
      }
      break;
  }
}

// Runs the operation; only a ServiceError may end it early.
Task<void> guarded(Task<void> task, std::shared_ptr<bool> done) {
  try {
    co_await std::move(task);
  } catch (const ServiceError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "an operation failed with something else: %s\n", e.what());
    std::abort();
  }
  *done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ScopedLogCapture quiet;
  const unsigned which = data[0];
  const bool fuzz_user = (which & 0x80U) != 0;
  const int status = kStatuses[data[1] % kStatuses.size()];
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  fuzzing::ServiceWorld h;
  h.store(testing::sessionText(h.loop.now() / 1000 + 3600));
  h.http.set_handler([&](const HttpRequest& request) -> std::optional<HttpResult> {
    if (!fuzz_user && request.url.find("/auth/v1/user") != std::string::npos) {
      return testing::json(200, std::string(R"({"id":")") + testing::kUserId + R"("})");
    }
    return testing::json(status, body);
  });
  h.start();
  TrackingService api(*h.client);
  auto done = std::make_shared<bool>(false);
  spawn(guarded(operation(&api, which & 0x7FU, h.loop.now()), done), "fuzzed operation");
  for (int round = 0; round < 50 && !*done; ++round) h.loop.advance(100);
  if (!*done) __builtin_trap();  // an answer was given to every request
  return 0;
}
