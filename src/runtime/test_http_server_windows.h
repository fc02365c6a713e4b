// A small HTTP/1.1 server on a free loopback port, for the Windows transport's
// tests: the cpp-httplib that Debian packages is built for Linux only. One
// thread per connection, one request per connection (answered with
// "Connection: close"), bodies by Content-Length. The handler sees the
// request target exactly as it came on the wire and answers with headers in
// the order given.
//
//   TestHttpServer server([](const TestHttpRequest& r) {
//     return TestHttpResponse{200, {{"X-Seen", r.method}}, r.body};
//   });
//   transport.start({"GET", server.url("/x"), {}, ""}, ...);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tallyden {

struct TestHttpRequest {
  std::string method;
  std::string target;  // path and query, still encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of the headers named `name` (ASCII case-insensitive), in order.
  [[nodiscard]] std::vector<std::string> all(std::string_view name) const;
  // The first of them, or "" when there is none.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] std::string path() const { return target.substr(0, target.find('?')); }
};

struct TestHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

  // Listens before it returns. Throws std::runtime_error when it cannot.
  explicit TestHttpServer(Handler handler);
  // Stops listening and waits for the connections being answered.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  void accept_loop();
  void serve(std::uintptr_t client);

  Handler handler_;
  std::uintptr_t listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace tallyden
