// tallyden-gateway: serves the local service's HTTP interfaces for the
// PostgreSQL cluster that tools/localservice/start made in DIR.
//
//   tallyden-gateway --dir DIR --port PORT [--https-port PORT] [--jwt-expiry SECONDS]
//
// Reads its secrets from DIR (jwt-secret, publishable-key, db-password) and
// serves until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "gateway.h"
#include "runtime/log.h"

namespace {

using namespace tallyden;
using namespace tallyden::localservice;

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

std::optional<long long> number(const std::string& text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

int usage() {
  std::cerr << "usage: tallyden-gateway --dir DIR --port PORT [--https-port PORT] "
               "[--jwt-expiry SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  long long port = 54321;
  long long https_port = 0;
  long long jwt_expiry = 3600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--dir") {
      dir = value;
      continue;
    }
    const auto n = number(value);
    if (!n) return usage();
    if (option == "--port") {
      port = *n;
    } else if (option == "--https-port") {
      https_port = *n;
    } else if (option == "--jwt-expiry") {
      jwt_expiry = *n;
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || dir.empty() || port <= 0 || port > 65535 || https_port > 65535 ||
      jwt_expiry <= 0) {
    return usage();
  }

  GatewayConfig config;
  config.dir = std::filesystem::absolute(dir);
  config.jwt_expiry = jwt_expiry;
  config.issuer = "http://127.0.0.1:" + std::to_string(port) + "/auth/v1";
  const auto secret = read_first_line(config.dir / "jwt-secret");
  const auto key = read_first_line(config.dir / "publishable-key");
  const auto password = read_first_line(config.dir / "db-password");
  if (!secret || !key || !password) {
    log::error("gateway: missing jwt-secret, publishable-key or db-password in", dir.string());
    return 1;
  }
  config.jwt_secret = *secret;
  config.publishable_key = *key;
  config.database = {{"host", (config.dir / "postgres" / "run").string()},
                     {"dbname", "tallyden"},
                     {"user", "authenticator"},
                     {"password", *password},
                     {"application_name", "tallyden-gateway"},
                     {"options", "-c TimeZone=UTC"}};

  // Signals go to one waiting thread, which stops the servers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PgConnection setup(config.database);
  std::string why;
  std::optional<Catalog> catalog;
  for (int attempt = 0; attempt < 50 && !catalog; ++attempt) {
    catalog = Catalog::load(setup, why);
    if (!catalog) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!catalog) {
    log::error("gateway: cannot read the schema:", why);
    return 1;
  }

  const Gateway gateway(config, std::move(*catalog));
  httplib::Server http;
  gateway.install(http);
  if (!http.bind_to_port("127.0.0.1", static_cast<int>(port))) {
    log::error("gateway: cannot listen on 127.0.0.1:", std::to_string(port));
    return 1;
  }
  std::unique_ptr<httplib::SSLServer> https;
  if (https_port > 0) {
    const auto tls = config.dir / "tls";
    https = std::make_unique<httplib::SSLServer>((tls / "server.pem").c_str(),
                                                 (tls / "server.key").c_str());
    if (!https->is_valid()) {
      log::error("gateway: cannot load the certificate in", tls.string());
      return 1;
    }
    gateway.install(*https);
    if (!https->bind_to_port("127.0.0.1", static_cast<int>(https_port))) {
      log::error("gateway: cannot listen on 127.0.0.1:", std::to_string(https_port));
      return 1;
    }
  }

  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    http.stop();
    if (https) https->stop();
  });
  std::thread secure;
  if (https) secure = std::thread([&] { https->listen_after_bind(); });
  log::info("gateway: listening on 127.0.0.1:", std::to_string(port));
  http.listen_after_bind();
  if (https) https->stop();
  if (secure.joinable()) secure.join();
  // The stopper waits for a signal that may never come once the server ended
  // on its own; send it one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}
