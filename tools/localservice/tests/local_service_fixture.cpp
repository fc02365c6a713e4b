/*
 * Runs one real service for a whole test binary and hands it to the tests through a shared
 * LocalService. SetUp makes the folder, picks the ports, runs the start script and then reads the
 * key and accounts from files in that folder; TearDown stops the service before it removes the
 * folder. A failed start is recorded in `failure`, so tests look there before they use the other
 * fields. sql() relies on the same folder, both for its query file and for reaching the database.
 */
#include "local_service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace tallyden::localservice::testing {
namespace {

// The first line is the email and the rest the password: "a@b\npw" gives {a@b, pw}. Without a
// newline both stay empty.
Account read_account(const std::string& path) {
  const std::string text = read_text(path);
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return {};
  return {text.substr(0, newline), text.substr(newline + 1)};
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT: the socket API's cast
  // sin_port is still zero from the initialiser, so bind lets the kernel choose a port and
  // getsockname reads the choice back.
  if (fd < 0 || ::bind(fd, generic, length) != 0 || ::getsockname(fd, generic, &length) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string LocalService::sql(const std::string& query) const {
  // psql reads the query from a file that the postgres user may read: no
  // quoting of the query on a command line.
  const std::string file = dir + "/query.sql";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before psql opens it.
  std::ofstream(file, std::ios::trunc) << query << '\n';
  ::chmod(file.c_str(), 0644);
  const std::string owner = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
  // psql takes an absolute -h path as the directory of a Unix socket; 2>&1 puts its error text
  // into the returned string.
  return output_of(owner + "/usr/lib/postgresql/15/bin/psql -X -q -A -t -h '" + dir +
                   "/postgres/run' -d tallyden -v ON_ERROR_STOP=1 -f '" + file + "' 2>&1");
}

LocalServiceEnvironment::LocalServiceEnvironment(LocalService& service, StartOptions options)
    : service_(service), options_(std::move(options)) {
}

void LocalServiceEnvironment::SetUp() {
  std::string pattern =
      options_.folder_pattern.empty()
          ? (std::filesystem::temp_directory_path() / "tallyden-ls-XXXXXX").string()
          : options_.folder_pattern;
  // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    service_.failure = "no temporary folder";
  } else {
    service_.dir = pattern;
    service_.port = free_port();
    if (options_.https) service_.https_port = free_port();
    std::string command = "TALLYDEN_GATEWAY='" TALLYDEN_GATEWAY_PATH "' '" TALLYDEN_LOCALSERVICE_DIR
                          "/start' '" +
                          service_.dir + "' " + std::to_string(service_.port);
    if (options_.jwt_expiry > 0) command += " --jwt-expiry " + std::to_string(options_.jwt_expiry);
    if (options_.https) command += " --https-port " + std::to_string(service_.https_port);
    command += " >'" + service_.dir + "/start.out' 2>&1";
    // Tested before the command runs, since port 0 means that free_port() found none.
    if (service_.port == 0 || (options_.https && service_.https_port == 0)) {
      service_.failure = "no free port";
    } else if (std::system(command.c_str()) != 0) {
      service_.failure =
          "the local service did not start: " + read_text(service_.dir + "/start.out");
    } else {
      started_ = true;
      service_.key = read_text(service_.dir + "/publishable-key");
      service_.demo = read_account(service_.dir + "/demo-account");
      service_.other = read_account(service_.dir + "/other-account");
    }
  }
  if (options_.required && !started_) GTEST_FAIL() << service_.failure;
}

void LocalServiceEnvironment::TearDown() {
  if (started_) {
    const std::string command =
        "'" TALLYDEN_LOCALSERVICE_DIR "/stop' '" + service_.dir + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    started_ = false;
  }
  // A failed start leaves dir set too, so the folder goes even when there was no service to stop.
  if (!service_.dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(service_.dir, ignored);
  }
}

}  // namespace tallyden::localservice::testing
