// One local service (PostgreSQL cluster and gateway, started with the `start`
// script) for a test binary: in a fresh temporary folder on a free port,
// started before the first test and stopped, its folder removed, after the
// last. Shared by every test that talks to the real service.
//
//   LocalService g_service;
//   [[maybe_unused]] ::testing::Environment* const kEnvironment =
//       ::testing::AddGlobalTestEnvironment(
//           new LocalServiceEnvironment(g_service, {.jwt_expiry = 100}));
//   ...
//   if (!g_service.failure.empty()) GTEST_SKIP() << g_service.failure;
//   g_service.sql("SELECT count(*) FROM time_entries");
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tallyden::localservice::testing {

struct Account {
  std::string email;
  std::string password;
};

struct StartOptions {
  // mkdtemp pattern of the folder; empty: tallyden-ls-XXXXXX in the temporary folder.
  std::string folder_pattern{};
  // Also serve HTTPS, on a second free port.
  bool https = false;
  // Lifetime of access tokens in seconds; 0: the script's default.
  int jwt_expiry = 0;
  // A service that does not start fails the whole run; otherwise each test
  // reads `failure` and decides.
  bool required = false;
};

class LocalService {
 public:
  std::string dir;
  int port = 0;
  int https_port = 0;  // 0 without HTTPS
  std::string key;     // the publishable key
  Account demo;
  Account other;
  std::string failure;  // why it did not start; empty once it runs

  // Runs one SQL query on the service's database as its owner (through
  // psql, as the postgres user when the test runs as root); the rows with `|`
  // between columns and a newline between rows, or psql's error text.
  [[nodiscard]] std::string sql(const std::string& query) const;
};

class LocalServiceEnvironment : public ::testing::Environment {
 public:
  // `service` must outlive the test run; it is filled in by SetUp.
  LocalServiceEnvironment(LocalService& service, StartOptions options);
  void SetUp() override;
  void TearDown() override;

 private:
  LocalService& service_;
  StartOptions options_;
  bool started_ = false;
};

// A TCP port on 127.0.0.1 that nothing listens on now; 0 when there is none.
int free_port();

// The file's text without its trailing newlines; empty when it cannot be read.
std::string read_text(const std::string& path);

}  // namespace tallyden::localservice::testing
