// A service client for the fuzz targets: virtual time, a scripted transport and
// storage in memory, so that one input costs no file system work.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/fake_transport.h"
#include "runtime/local_storage.h"
#include "runtime/virtual_loop.h"
#include "service/service_client.h"
#include "service/test_support.h"

namespace tallyden::fuzzing {

struct ServiceWorld {
  ServiceWorld() = default;
  ServiceWorld(const ServiceWorld&) = delete;
  ServiceWorld& operator=(const ServiceWorld&) = delete;
  ~ServiceWorld() {
    // Nothing may stay suspended inside the client when it goes: fail what is
    // still asked and let pending back-offs run out.
    if (client) client->setVisible(false);
    http.set_handler([](const HttpRequest&) -> std::optional<HttpResult> {
      return TransportError{"AbortError", "input done"};
    });
    for (int round = 0; round < 100 && loop.timer_count() != 0; ++round) loop.advance(5000);
    client.reset();
  }

  void start() {
    client = std::make_unique<ServiceClient>(ServiceConfig::make(testing::kBaseUrl, testing::kKey),
                                             loop, http, storage, std::filesystem::path(),
                                             ServiceClient::Options{false});
    loop.run_pending();
  }
  // The session record as the client stores it.
  void store(const std::string& text) { storage.setItem(testing::kStorageKey, text); }

  VirtualLoop loop;
  FakeTransport http{loop};
  // A folder that cannot exist (below a file): values live in memory.
  LocalStorage storage{"/dev/null/tallyden-fuzz"};
  std::unique_ptr<ServiceClient> client;
};

}  // namespace tallyden::fuzzing
