// Shared pieces of the service's unit tests: a client on virtual time with the
// scripted transport and a private profile folder, canned service answers, and
// a way to run a task to its end.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/fake_transport.h"
#include "runtime/local_storage.h"
#include "runtime/record_protection.h"
#include "runtime/task.h"
#include "runtime/testing/test_environment.h"
#include "runtime/virtual_loop.h"
#include "service/service_client.h"
#include "service/wire.h"

namespace tallyden::testing {

inline constexpr const char* kBaseUrl = "http://svc.test";
inline constexpr const char* kKey = "sb_publishable_AbCdEfGhIjKlMnOpQrStUvWxYz01234";
inline constexpr const char* kStorageKey = "sb-svc-auth-token";
inline constexpr const char* kUserId = "0b6f1f8e-3a52-4f0e-9a7e-2f1c0c9d5a11";

// A stored session text expiring `expiresAt` (Unix seconds).
std::string sessionText(std::int64_t expiresAt, const std::string& access = "access-1",
                        const std::string& refresh = "refresh-1");
// A token answer of the service (200) with a session lasting `expiresIn` s.
HttpResponse tokenResponse(Millis now, const std::string& access, const std::string& refresh,
                           std::int64_t expiresIn = 3600);
// An auth error answer in the current shape.
HttpResponse authErrorResponse(int status, const std::string& code, const std::string& message);
HttpResponse json(int status, const std::string& body);

// The parts of a client under test. The client is made by start(), so a test
// can put a session in storage and script the transport first.
struct Harness {
  explicit Harness(Millis start = VirtualLoop::kDefaultStart);
  ~Harness();

  void start(bool visible = false);
  // The session record as the client keeps it: protected at rest where the
  // platform does that (runtime/record_protection.h).
  void store(const std::string& text) { storage.setItem(kStorageKey, protect_record(text)); }
  // The stored record, unprotected; nothing when there is none or it cannot be read.
  [[nodiscard]] std::optional<std::string> stored() const {
    const std::optional<std::string> raw = storedRaw();
    return raw ? unprotect_record(*raw) : std::nullopt;
  }
  // The bytes in storage.
  [[nodiscard]] std::optional<std::string> storedRaw() const {
    return storage.getItem(kStorageKey);
  }
  // Requests whose URL contains `part`.
  [[nodiscard]] std::vector<HttpRequest> requestsTo(const std::string& part) const;
  // Answers pending requests until none is left (up to `rounds` times) and
  // runs posted work; time does not move.
  void settle();

  VirtualLoop loop;
  FakeTransport http{loop};
  // The keyring the client is given at start(); none by default (the file).
  SecretStore* keyring = nullptr;
  TempFolder folder;
  LocalStorage storage{folder.path()};
  std::unique_ptr<ServiceClient> client;
};

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
Task<void> captureInto(Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Starts `task` at once; the returned outcome is filled when it finishes.
template <typename T>
std::shared_ptr<Outcome<T>> start(Task<T> task) {
  auto slot = std::make_shared<Outcome<T>>();
  spawn(captureInto(std::move(task), slot), "test task");
  return slot;
}

Task<void> setFlag(Task<void> task, std::shared_ptr<bool> done);
std::shared_ptr<bool> start(Task<void> task);

// Runs `task` on the harness's loop until it finishes (advancing at most
// `limit` virtual ms) and returns its value or rethrows its exception; throws
// when it does not finish.
template <typename T>
T run(Harness& h, Task<T> task, Millis limit = 0) {
  auto slot = start(std::move(task));
  h.loop.run_pending();
  for (Millis waited = 0; !slot->done && waited < limit; waited += 10) h.loop.advance(10);
  if (!slot->done) throw std::runtime_error("task did not finish");
  if (slot->error) std::rethrow_exception(slot->error);
  return std::move(*slot->value);
}
void run(Harness& h, Task<void> task, Millis limit = 0);

// The value of header `name` of `request` ("" when absent).
std::string header(const HttpRequest& request, const std::string& name);

}  // namespace tallyden::testing

namespace tallyden::testing {
// "METHOD url" with the query form-decoded, for readable expectations.
std::string decoded(const HttpRequest& request);
}  // namespace tallyden::testing
