#include "service_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tallyden::localservice::testing {
namespace {

Service* g_service = nullptr;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (fd < 0 || ::bind(fd, generic, length) != 0 || ::getsockname(fd, generic, &length) != 0) {
    throw std::runtime_error("no free port");
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Account read_account(const std::string& path) {
  const std::string text = read_file(path);
  const auto newline = text.find('\n');
  return {text.substr(0, newline), text.substr(newline + 1)};
}

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallyden-ls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    service_.dir = pattern;
    service_.port = free_port();
    service_.https_port = free_port();
    const std::string command =
        "TALLYDEN_GATEWAY='" TALLYDEN_GATEWAY_PATH "' '" TALLYDEN_LOCALSERVICE_DIR "/start' '" +
        service_.dir + "' " + std::to_string(service_.port) + " --https-port " +
        std::to_string(service_.https_port) + " >'" + service_.dir + "/start.out' 2>&1";
    started_ = std::system(command.c_str()) == 0;
    ASSERT_TRUE(started_) << read_file(service_.dir + "/start.out");
    service_.key = read_file(service_.dir + "/publishable-key");
    service_.demo = read_account(service_.dir + "/demo-account");
    service_.other = read_account(service_.dir + "/other-account");
    g_service = &service_;
  }

  void TearDown() override {
    const std::string command =
        "'" TALLYDEN_LOCALSERVICE_DIR "/stop' '" + service_.dir + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(service_.dir, ec);
    g_service = nullptr;
  }

 private:
  Service service_;
  bool started_ = false;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

}  // namespace

const Service& service() {
  if (g_service == nullptr) throw std::runtime_error("the local service did not start");
  return *g_service;
}

httplib::Client Service::client() const {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return client;
}

Session Service::sign_in(const Account& account) const {
  auto http = client();
  const nlohmann::json body = {{"email", account.email},
                               {"password", account.password},
                               {"gotrue_meta_security", nlohmann::json::object()}};
  auto res = http.Post("/auth/v1/token?grant_type=password",
                       {{"apikey", key}, {"X-Supabase-Api-Version", "2024-01-01"}}, body.dump(),
                       "application/json;charset=UTF-8");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "sign-in failed: " << (res ? res->body : "no response");
    return {};
  }
  const auto json = nlohmann::json::parse(res->body);
  return {json["access_token"], json["refresh_token"], json["user"]["id"]};
}

std::string Service::jwt_secret() const {
  return read_file(dir + "/jwt-secret");
}

std::string encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4U];
      out += kHex[u & 15U];
    }
  }
  return out;
}

std::string with_query(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = path;
  char separator = '?';
  for (const auto& [k, v] : params) {
    out += separator + encode(k) + "=" + encode(v);
    separator = '&';
  }
  return out;
}

httplib::Headers rest_headers(const std::string& token) {
  const auto& s = service();
  return {{"apikey", s.key}, {"Authorization", "Bearer " + (token.empty() ? s.key : token)}};
}

}  // namespace tallyden::localservice::testing
