// tallyden-gateway: serves the local service's HTTP interfaces for the
// PostgreSQL cluster that tools/localservice/start made in DIR.
//
//   tallyden-gateway --dir DIR --port PORT [--https-port PORT] [--jwt-expiry SECONDS]
//
// Reads its secrets from DIR (jwt-secret, publishable-key, db-password) and
// serves until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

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

struct Options {
  std::filesystem::path dir;
  long long port = 54321;
  // Zero leaves HTTPS off; serve() opens the second listener for a value above zero.
  long long https_port = 0;
  long long jwt_expiry = 3600;
};

// A file that is absent, unreadable or empty gives "", which load_config treats as missing. Text
// after the first newline is ignored, so a secret has to fit on one line.
std::string read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

// Accepts a whole decimal number that is not negative. "80x" fails because ptr stops before the
// end, "" and an overflowing value fail through ec, and "-1" fails the last test.
bool parse_number(const std::string& text, long long& out) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= 0;
}

bool parse_options(int argc, char** argv, Options& options) {
  // Options come in pairs after the program name, so a valid argc is odd: "--dir d --port 8000"
  // gives 5. An even count means an option lacks its value.
  if (argc % 2 == 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--dir") {
      options.dir = value;
    } else if (option == "--port") {
      if (!parse_number(value, options.port)) return false;
    } else if (option == "--https-port") {
      if (!parse_number(value, options.https_port)) return false;
    } else if (option == "--jwt-expiry") {
      if (!parse_number(value, options.jwt_expiry)) return false;
    } else {
      return false;
    }
  }
  // Ranges are checked after the loop so that the defaults pass through the same test. An
  // https_port of 0 is allowed, a port of 0 is not.
  return !options.dir.empty() && options.port > 0 && options.port <= 65535 &&
         options.https_port <= 65535 && options.jwt_expiry > 0;
}

bool load_config(const Options& options, GatewayConfig& config) {
  config.dir = std::filesystem::absolute(options.dir);
  config.jwt_expiry = options.jwt_expiry;
  // The issuer follows the HTTP port even when HTTPS is on, so starting with another --port
  // changes the `iss` of the tokens.
  config.issuer = "http://127.0.0.1:" + std::to_string(options.port) + "/auth/v1";
  config.jwt_secret = read_first_line(config.dir / "jwt-secret");
  config.publishable_key = read_first_line(config.dir / "publishable-key");
  const std::string password = read_first_line(config.dir / "db-password");
  if (config.jwt_secret.empty() || config.publishable_key.empty() || password.empty()) {
    log::error("gateway: missing jwt-secret, publishable-key or db-password in",
               config.dir.string());
    return false;
  }
  // The host is a directory, which libpq takes as the place of a Unix socket rather than a network
  // name. The time zone is set for the session, so timestamps with a zone are written in UTC.
  config.database = {{"host", (config.dir / "postgres" / "run").string()},
                     {"dbname", "tallyden"},
                     {"user", "authenticator"},
                     {"password", password},
                     {"application_name", "tallyden-gateway"},
                     {"options", "-c TimeZone=UTC"}};
  return true;
}

// The schema catalogue, waiting a few seconds for a database that is starting.
std::unique_ptr<Catalog> load_catalog(const GatewayConfig& config) {
  // This connection serves the start-up query alone and closes when the function returns.
  PgConnection setup(config.database);
  std::string why;
  // Fifty tries with 100 ms between them give about five seconds of waiting, plus the time the
  // attempts take. Each failure overwrites `why`, so the log shows the last one.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (auto catalog = Catalog::load(setup, why)) {
      return std::make_unique<Catalog>(std::move(*catalog));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  log::error("gateway: cannot read the schema:", why);
  return nullptr;
}

// Both ports are bound before a thread starts, so a failed bind can return 1 with nothing to join.
// From then on both threads must be joined, because destroying a joinable std::thread ends the
// process.
int serve(const Options& options, const Gateway& gateway, const sigset_t& signals) {
  httplib::Server http;
  gateway.install(http);
  if (!http.bind_to_port("127.0.0.1", static_cast<int>(options.port))) {
    log::error("gateway: cannot listen on 127.0.0.1:", std::to_string(options.port));
    return 1;
  }
  std::unique_ptr<httplib::SSLServer> https;
  if (options.https_port > 0) {
    const auto tls = std::filesystem::absolute(options.dir) / "tls";
    https = std::make_unique<httplib::SSLServer>((tls / "server.pem").c_str(),
                                                 (tls / "server.key").c_str());
    if (!https->is_valid()) {
      log::error("gateway: cannot load the certificate in", tls.string());
      return 1;
    }
    gateway.install(*https);
    if (!https->bind_to_port("127.0.0.1", static_cast<int>(options.https_port))) {
      log::error("gateway: cannot listen on 127.0.0.1:", std::to_string(options.https_port));
      return 1;
    }
  }
  std::thread stopper([&] {
    int received = 0;
    // sigwait needs the signals blocked in the whole process, which main does before it calls
    // serve.
    sigwait(&signals, &received);
    http.stop();
    if (https) https->stop();
  });
  std::thread secure;
  if (https) secure = std::thread([&] { https->listen_after_bind(); });
  log::info("gateway: listening on 127.0.0.1:", std::to_string(options.port));
  http.listen_after_bind();
  // Reached when the HTTP server has ended, by signal or by itself; stopping HTTPS here lets the
  // join below finish in both cases.
  if (https) https->stop();
  if (secure.joinable()) secure.join();
  // The stopper still waits when the server ended on its own.
  kill(getpid(), SIGTERM);
  // If the stopper had already woken, the extra SIGTERM stays pending, since the signal is
  // blocked, and does not kill the process.
  stopper.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: tallyden-gateway --dir DIR --port PORT [--https-port PORT] "
                 "[--jwt-expiry SECONDS]\n";
    return 2;
  }
  GatewayConfig config;
  if (!load_config(options, config)) return 1;

  // Signals go to one waiting thread, which stops the servers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A new thread inherits the mask of its creator, so this has to run before threads are made;
  // otherwise a signal could reach one that does not block it and end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto catalog = load_catalog(config);
  if (!catalog) return 1;
  // The configuration is moved away here, so load_catalog has to use it first.
  const Gateway gateway(std::move(config), std::move(*catalog));
  return serve(options, gateway, signals);
}
