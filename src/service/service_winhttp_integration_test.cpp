// The service client on Windows's own loop and transport (Win32Loop,
// WinHttpTransport), run under Wine against the real local service on
// loopback over plain HTTP. The service runs on the Linux side: ctest starts
// this binary through tools/testenv/with-local-service, which starts one in a
// temporary folder and hands its address, key and demo account over in the
// environment.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/iso_time.h"
#include "runtime/local_storage.h"
#include "runtime/record_protection.h"
#include "runtime/testing/test_environment.h"
#include "runtime/win32_loop.h"
#include "runtime/winhttp_transport.h"
#include "service/auth_store.h"
#include "service/service_client.h"
#include "service/tracking.h"

namespace tallyden {
namespace {

std::string environment(const char* name) {
  return testing::environmentVariable(name).value_or("");
}

struct ServiceUnderTest {
  std::string url = environment("TALLYDEN_TEST_SERVICE_URL");
  std::string key = environment("TALLYDEN_TEST_SERVICE_KEY");
  std::string email = environment("TALLYDEN_TEST_DEMO_EMAIL");
  std::string password = environment("TALLYDEN_TEST_DEMO_PASSWORD");

  [[nodiscard]] bool complete() const {
    return !url.empty() && !key.empty() && !email.empty() && !password.empty();
  }
};

Task<void> finishThen(Task<void> task, Win32Loop* loop, std::shared_ptr<bool> done,
                      std::shared_ptr<std::exception_ptr> error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit(0);
}

template <typename T>
Task<void> storeInto(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// One program's worth of client on the Windows loop and transport.
class Program {
 public:
  explicit Program(const ServiceUnderTest& service)
      : storage_(folder_.path()),
        client_(ServiceConfig::make(service.url, service.key), loop_, http_, storage_,
                folder_.path(), ServiceClient::Options{false}),
        auth(client_),
        tracking(client_) {}

  // Runs the loop until `task` has finished (at most 60 s).
  template <typename T>
  T await(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    runToEnd(storeInto(std::move(task), out));
    return std::move(**out);
  }

  [[nodiscard]] std::optional<std::string> stored() const {
    return storage_.getItem(client_.config().storageKey());
  }
  ServiceClient& client() { return client_; }

 private:
  void runToEnd(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    spawn(finishThen(std::move(task), &loop_, done, error), "integration step");
    if (!*done) {
      const Timer limit(loop_, 60'000, [this] { loop_.quit(1); });
      loop_.run();
    }
    if (!*done) throw std::runtime_error("no answer from the local service within 60 s");
    if (*error) std::rethrow_exception(*error);
  }

  testing::TempFolder folder_{"tallyden-winhttp-it-"};
  Win32Loop loop_;
  WinHttpTransport http_{loop_};
  LocalStorage storage_;
  ServiceClient client_;

 public:
  AuthStore auth;
  TrackingService tracking;
};

class ServiceOverWinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!service_.complete()) {
      GTEST_FAIL() << "no local service in the environment: run this through "
                      "tools/testenv/with-local-service (ctest does)";
    }
  }

  ServiceUnderTest service_;
};

TEST_F(ServiceOverWinHttpTest, SignsInAndReadsTheDay) {
  Program program(service_);
  EXPECT_EQ(program.await(program.auth.signIn(service_.email, "wrong password")),
            "Invalid login credentials");
  EXPECT_FALSE(program.auth.isAuthenticated());

  ASSERT_EQ(program.await(program.auth.signIn(service_.email, service_.password)), std::nullopt);
  ASSERT_TRUE(program.auth.isAuthenticated());
  const UserResult user = program.await(program.client().getUser());
  EXPECT_FALSE(user.id().empty());
  // The session is kept, protected at rest.
  const std::optional<std::string> stored = program.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("refresh_token"), std::string::npos);
  const std::optional<std::string> session = unprotect_record(*stored);
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("\"refresh_token\""), std::string::npos);

  // Today always has the demo's running entry (it started 50 minutes before
  // the service did), and never the other account's rows.
  const std::vector<TrackedEntry> today =
      program.await(program.tracking.getEntriesForDate(program.client().loop().now()));
  ASSERT_FALSE(today.empty());
  bool running = false;
  for (const auto& entry : today) {
    EXPECT_NE(entry.project_name, "Private project");
    running = running || (!entry.end_time && entry.project_name == "Website redesign");
  }
  EXPECT_TRUE(running);
}

TEST_F(ServiceOverWinHttpTest, AnUnreachableServiceIsANetworkError) {
  // A loopback port where nothing listens (the discard port).
  ServiceUnderTest gone = service_;
  gone.url = "http://127.0.0.1:9";
  Program program(gone);
  const std::optional<std::string> failure =
      program.await(program.auth.signIn(service_.email, service_.password));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("could not connect to 127.0.0.1:9"), std::string::npos) << *failure;
  EXPECT_FALSE(program.stored());
}

}  // namespace
}  // namespace tallyden
