#include "runtime/soup_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/glib_loop.h"

namespace tallyden {
namespace {

// A real HTTP server on a free loopback port, in its own thread.
class LocalServer {
 public:
  LocalServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One request per connection, so stopping never waits for an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.method + " " + req.get_header_value("X-First") + "," +
                         req.get_header_value("X-Second") + " " + req.body;
      res.set_header("X-Reply", "yes");
      res.status = 201;
      res.set_content(seen, "text/plain");
    });
    // Answers only once `kTogether` requests have come, which proves that
    // many are in flight at the same time, and counts how many at most.
    server_.Get("/together", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      max_concurrent_ = std::max(max_concurrent_, ++concurrent_);
      cv_.notify_all();
      const bool all =
          cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= kTogether; });
      --concurrent_;
      res.status = all ? 200 : 504;
      res.set_content(req.get_param_value("n"), "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/elsewhere", 302);
    });
    // Holds its request until release(), for a transport that goes first.
    server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++held_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    // Sends the head and the first bytes of a longer body, then nothing until
    // release(): a download whose connection stopped moving.
    server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("first", 5);
                                 std::unique_lock lock(mutex_);
                                 cv_.wait_for(lock, std::chrono::seconds(20),
                                              [this] { return released_; });
                                 return false;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // bind_to_any_port() already listens, so clients may connect at once.
  }
  ~LocalServer() {
    release();
    server_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void wait_until_held() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ > 0; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  [[nodiscard]] int max_concurrent() {
    const std::lock_guard lock(mutex_);
    return max_concurrent_;
  }

  static constexpr int kTogether = SoupTransport::kConnectionsPerHost;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int concurrent_ = 0;
  int max_concurrent_ = 0;
  int held_ = 0;
  bool released_ = false;
};

// A loopback port that nothing listens on: bound once, then closed.
int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("could not find a free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// A loopback port whose connections the kernel completes but nobody ever
// reads or answers: a peer that stalls. With `full`, its queue of completed
// connections is filled first, so a new connection is never completed at all.
class SilentListener {
 public:
  explicit SilentListener(bool full) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, full ? 0 : 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("could not listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    if (!full) return;
    for (int i = 0; i < 4; ++i) {
      const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(client);
    }
  }
  ~SilentListener() {
    for (const int fd : fillers_) close(fd);
    close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_;
  int port_ = 0;
  std::vector<int> fillers_;
};

class SoupTransportTest : public ::testing::Test {
 protected:
  SoupTransportTest() : context_(g_main_context_new()), loop_(context_), transport_(loop_) {}
  ~SoupTransportTest() override { g_main_context_unref(context_); }

  // Sends every request and runs the loop until all have answered.
  std::vector<HttpResult> send_all(std::vector<HttpRequest> requests) {
    return send_all(transport_, std::move(requests));
  }
  std::vector<HttpResult> send_all(SoupTransport& transport, std::vector<HttpRequest> requests) {
    std::vector<std::optional<HttpResult>> results(requests.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      transport.start(requests[i], [&, i](HttpResult r) {
        results[i].emplace(std::move(r));
        if (++done == results.size()) loop_.quit();
      });
    }
    Timer guard(loop_, 30'000, [&] { loop_.quit(); });
    loop_.run();
    std::vector<HttpResult> out;
    for (auto& r : results) {
      if (!r) throw std::runtime_error("a request never completed");
      out.push_back(std::move(*r));
    }
    return out;
  }

  GMainContext* context_;
  GlibLoop loop_;
  SoupTransport transport_;
};

TEST_F(SoupTransportTest, SendsMethodHeadersInOrderAndBody) {
  LocalServer server;
  auto results = send_all({{"POST",
                            server.url("/echo"),
                            {{"X-First", "1"}, {"X-Second", "2"}, {"Content-Type", "text/plain"}},
                            R"({"a":1})"}});
  const HttpResponse* res = results[0].response();
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"(POST 1,2 {"a":1})");
  EXPECT_EQ(res->header("x-reply"), "yes");
}

// A burst of requests: as many in flight as the transport keeps connections
// to a host, never more (each would hold a worker of a threaded server), and
// the rest waiting their turn.
TEST_F(SoupTransportTest, ABurstRunsSixAtATime) {
  LocalServer server;
  constexpr int kRequests = 40;
  std::vector<HttpRequest> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back({"GET", server.url("/together?n=" + std::to_string(i)), {}, ""});
  }
  auto results = send_all(std::move(requests));
  for (int i = 0; i < kRequests; ++i) {
    const HttpResponse* res = results[static_cast<std::size_t>(i)].response();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(i));
  }
  EXPECT_EQ(server.max_concurrent(), SoupTransport::kConnectionsPerHost);
}

TEST_F(SoupTransportTest, ARedirectIsAnsweredAsItCame) {
  LocalServer server;
  auto results = send_all({{"GET", server.url("/moved"), {}, ""}});
  const HttpResponse* res = results[0].response();
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), "/elsewhere");
}

// Destroyed with a request in flight (the program quitting): the request is
// cancelled and its callback never runs, also when the loop goes on.
TEST_F(SoupTransportTest, DestroyedTransportNeverAnswers) {
  LocalServer server;
  auto transport = std::make_unique<SoupTransport>(loop_);
  bool answered = false;
  transport->start({"GET", server.url("/hold"), {}, ""},
                   [&](const HttpResult&) { answered = true; });
  // Runs the loop until the server holds the request.
  std::thread waiter([&] {
    server.wait_until_held();
    loop_.post([&] { loop_.quit(); });
  });
  {
    const Timer guard(loop_, 30'000, [&] { loop_.quit(); });
    loop_.run();
  }
  waiter.join();
  transport.reset();
  server.release();
  g_main_context_push_thread_default(context_);
  for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE) != FALSE; ++i) {
  }
  g_main_context_pop_thread_default(context_);
  EXPECT_FALSE(answered);
}

TEST_F(SoupTransportTest, RefusedConnectionIsATransportError) {
  const int closed_port = unused_port();
  auto results = send_all({{"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, ""},
                           {"GET", "ftp://127.0.0.1/", {}, ""},
                           {"GET", "http://127.0.0.1/", {{"Bad\r\nHeader", "x"}}, ""},
                           {"GET", "http://127.0.0.1/", {{"X-Value", "a\r\nInjected: 1"}}, ""},
                           {"GET", "not a url", {}, ""}});
  for (const auto& result : results) {
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->name, "NetworkError");
    EXPECT_FALSE(result.error()->message.empty());
  }
}

// Each time limit ends a stalled request as a "TimeoutError" through the
// transport's own timer (or libsoup's I/O time-out for the stall limit). Seven
// requests to a silent peer: the six on the pool's connections and the one
// waiting for a connection all end, and the pool serves the next request.
TEST_F(SoupTransportTest, StalledRequestsEndAsTimeOutsAndFreeThePool) {
  LocalServer server;
  const SilentListener silent(/*full=*/false);
  const SilentListener full(/*full=*/true);
  struct Case {
    const char* name;
    HttpTimeouts limits;
    std::string url;
    int requests;
    const char* says;
  };
  const Case cases[] = {
      {"no answer",
       {.connect = 10'000, .overall = 300, .stall = 0},
       silent.url("/"),
       7,
       "no answer from http://127.0.0.1:"},
      {"no connection",
       {.connect = 300, .overall = 0, .stall = 0},
       full.url("/"),
       1,
       "no connection to http://127.0.0.1:"},
      {"download stalls",
       {.connect = 10'000, .overall = 0, .stall = 1000},
       server.url("/trickle"),
       1,
       "stalled"},
  };
  for (const Case& c : cases) {
    SoupTransport transport(loop_, {.test_ca_file = {}, .timeouts = c.limits});
    std::vector<HttpRequest> requests(static_cast<std::size_t>(c.requests),
                                      HttpRequest{"GET", c.url, {}, ""});
    const auto started = std::chrono::steady_clock::now();
    for (const HttpResult& result : send_all(transport, std::move(requests))) {
      ASSERT_NE(result.error(), nullptr) << c.name;
      EXPECT_EQ(result.error()->name, "TimeoutError") << c.name;
      EXPECT_NE(result.error()->message.find(c.says), std::string::npos)
          << c.name << ": " << result.error()->message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    const auto after = send_all(transport, {{"POST", server.url("/echo"), {}, "x"}});
    ASSERT_NE(after[0].response(), nullptr) << c.name;
    EXPECT_EQ(after[0].response()->status, 201) << c.name;
  }
}

}  // namespace
}  // namespace tallyden
