#include "runtime/winhttp_transport.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runtime/test_http_server_windows.h"
#include "runtime/win32_loop.h"

namespace tallyden {
namespace {

// A real HTTP server on a free loopback port, with the routes the cases need.
class LocalServer {
 public:
  LocalServer() : server_([this](const TestHttpRequest& r) { return answer(r); }) {}
  ~LocalServer() { release(); }  // before the server waits for its connections
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this, count] { return held_ >= count; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  [[nodiscard]] std::string url(const std::string& target) const { return server_.url(target); }

  [[nodiscard]] int max_concurrent() const {
    const std::lock_guard lock(mutex_);
    return max_concurrent_;
  }

  static constexpr int kTogether = WinHttpTransport::kConnectionsPerHost;
  static constexpr std::size_t kBigSize = 3U * 1024 * 1024 + 17;

  static char big_byte(std::size_t i) { return static_cast<char>(i * 7 % 251); }

 private:
  TestHttpResponse answer(const TestHttpRequest& r) {
    const std::string path = r.path();
    if (path == "/echo") {
      // What arrived: method, the X-First/X-Second values, every X-Multi
      // value in the order sent, the stated lengths and the body.
      std::string multi;
      for (const auto& value : r.all("X-Multi")) multi += (multi.empty() ? "" : ",") + value;
      std::string lengths;  // all of them: a second one would be a broken request
      for (const auto& value : r.all("Content-Length")) {
        lengths += (lengths.empty() ? "" : ",") + value;
      }
      return {201,
              {{"X-Reply", "yes"}},
              r.method + " " + r.header("X-First") + "," + r.header("X-Second") + " {" + multi +
                  "} [" + lengths + "] " + r.body};
    }
    if (path.starts_with("/path/")) return {200, {}, r.target};
    if (path == "/big") {
      std::string body(kBigSize, '\0');
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = big_byte(i);
      return {200, {{"X-Multi", "one"}, {"X-B", "b"}, {"X-Multi", "two"}, {"X-A", "a"}}, body};
    }
    if (path == "/together") {
      // Answers only once `kTogether` requests have come, which proves that
      // many are in flight at the same time, and counts how many at most.
      std::unique_lock lock(mutex_);
      ++arrived_;
      max_concurrent_ = std::max(max_concurrent_, ++concurrent_);
      cv_.notify_all();
      const bool all =
          cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= kTogether; });
      --concurrent_;
      return {all ? 200 : 504, {}, r.target.substr(r.target.find("n=") + 2)};
    }
    if (path == "/moved") return {302, {{"Location", "/elsewhere"}}, ""};
    if (path == "/hold") {
      // Holds its request until release(), for a transport that goes first.
      std::unique_lock lock(mutex_);
      ++held_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      return {200, {}, "late"};
    }
    return {404, {}, "no such route"};
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int concurrent_ = 0;
  int max_concurrent_ = 0;
  int held_ = 0;
  bool released_ = false;
  TestHttpServer server_;  // last: stopped first, while the rest still exists
};

// A loopback port that nothing listens on: bound once, then closed.
int unused_port() {
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (fd == INVALID_SOCKET || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("could not find a free port");
  }
  closesocket(fd);
  WSACleanup();
  return ntohs(addr.sin_port);
}

class WinHttpTransportTest : public ::testing::Test {
 protected:
  // Sends every request and runs the loop until all have answered.
  std::vector<HttpResult> send_all(std::vector<HttpRequest> requests,
                                   WinHttpTransport* transport = nullptr) {
    if (transport == nullptr) transport = &transport_;
    std::vector<std::optional<HttpResult>> results(requests.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      transport->start(requests[i], [&, i](HttpResult r) {
        results[i].emplace(std::move(r));
        if (++done == results.size()) loop_.quit(0);
      });
    }
    const Timer guard(loop_, 30'000, [&] { loop_.quit(1); });
    loop_.run();
    std::vector<HttpResult> out;
    for (auto& r : results) {
      if (!r) throw std::runtime_error("a request never completed");
      out.push_back(std::move(*r));
    }
    return out;
  }

  Win32Loop loop_;
  WinHttpTransport transport_{loop_};
};

TEST_F(WinHttpTransportTest, SendsMethodHeadersInOrderAndBody) {
  LocalServer server;
  auto results = send_all({{"POST",
                            server.url("/echo"),
                            {{"X-First", "1"},
                             {"X-Multi", "a"},
                             {"X-Second", "2"},
                             {"X-Multi", "b"},
                             {"Content-Type", "text/plain"}},
                            R"({"a":1})"}});
  const HttpResponse* res = results[0].response();
  ASSERT_NE(res, nullptr) << results[0].error()->message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"(POST 1,2 {a,b} [7] {"a":1})");
  EXPECT_EQ(res->header("x-reply"), "yes");
}

// Which requests carry a body, byte for byte, and say how long it is.
TEST_F(WinHttpTransportTest, BodiesGoAsTheyAre) {
  LocalServer server;
  const std::string binary("\0\x01\xff\r\n\xc3\xa9 end", 10);
  struct Case {
    const char* method;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"POST", "", "POST , {} [0] "},       {"PUT", binary, "PUT , {} [10] " + binary},
      {"PATCH", "{}", "PATCH , {} [2] {}"}, {"DELETE", "", "DELETE , {} [] "},
      {"GET", "", "GET , {} [] "},
  };
  std::vector<HttpRequest> requests;
  for (const auto& c : cases) requests.push_back({c.method, server.url("/echo"), {}, c.body});
  auto results = send_all(std::move(requests));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HttpResponse* res = results[i].response();
    ASSERT_NE(res, nullptr) << cases[i].method << ": " << results[i].error()->message;
    EXPECT_EQ(res->body, cases[i].expected) << cases[i].method;
  }
}

TEST_F(WinHttpTransportTest, ReadsABigBodyWholeAndHeadersInTheOrderReceived) {
  LocalServer server;
  auto results = send_all({{"GET", server.url("/big"), {}, ""}});
  const HttpResponse* res = results[0].response();
  ASSERT_NE(res, nullptr) << results[0].error()->message;
  ASSERT_EQ(res->body.size(), LocalServer::kBigSize);
  bool intact = true;
  for (std::size_t i = 0; i < res->body.size(); ++i) {
    intact = intact && res->body[i] == LocalServer::big_byte(i);
  }
  EXPECT_TRUE(intact);
  std::vector<std::string> mine;
  for (const auto& [name, value] : res->headers) {
    if (name.starts_with("X-")) mine.push_back(std::string(name).append("=").append(value));
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"X-Multi=one", "X-B=b", "X-Multi=two", "X-A=a"}));
  EXPECT_EQ(res->header("content-length"), std::to_string(res->body.size()));
}

// The caller's URL is encoded already and goes out as it is; stray UTF-8 is
// encoded, and a fragment stays home.
TEST_F(WinHttpTransportTest, TheAddressGoesOutAsEncoded) {
  LocalServer server;
  auto results = send_all({{"GET", server.url("/path/a%20b?q=x%26y%2Bz#frag"), {}, ""},
                           {"GET", server.url("/path/caf\xc3\xa9?q=\xc3\xa9"), {}, ""}});
  ASSERT_NE(results[0].response(), nullptr) << results[0].error()->message;
  EXPECT_EQ(results[0].response()->body, "/path/a%20b?q=x%26y%2Bz");
  ASSERT_NE(results[1].response(), nullptr) << results[1].error()->message;
  EXPECT_EQ(results[1].response()->body, "/path/caf%C3%A9?q=%C3%A9");
}

// A burst of requests: as many in flight as the transport keeps connections
// to a host, never more (each would hold a worker of a threaded server), and
// the rest waiting their turn.
TEST_F(WinHttpTransportTest, ABurstRunsSixAtATime) {
  LocalServer server;
  constexpr int kRequests = 40;
  std::vector<HttpRequest> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back({"GET", server.url("/together?n=" + std::to_string(i)), {}, ""});
  }
  auto results = send_all(std::move(requests));
  for (int i = 0; i < kRequests; ++i) {
    const HttpResponse* res = results[static_cast<std::size_t>(i)].response();
    ASSERT_NE(res, nullptr) << results[static_cast<std::size_t>(i)].error()->message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(i));
  }
  EXPECT_EQ(server.max_concurrent(), WinHttpTransport::kConnectionsPerHost);
}

TEST_F(WinHttpTransportTest, ARedirectIsAnsweredAsItCame) {
  LocalServer server;
  auto results = send_all({{"GET", server.url("/moved"), {}, ""}});
  const HttpResponse* res = results[0].response();
  ASSERT_NE(res, nullptr) << results[0].error()->message;
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), "/elsewhere");
}

// Destroyed with a request in flight and one waiting (the program quitting):
// both are cancelled and their callbacks never run, also when the loop goes on.
TEST_F(WinHttpTransportTest, DestroyedTransportNeverAnswers) {
  LocalServer server;
  auto transport = std::make_unique<WinHttpTransport>(loop_);
  int answered = 0;
  for (int i = 0; i <= WinHttpTransport::kConnectionsPerHost; ++i) {
    transport->start({"GET", server.url("/hold"), {}, ""}, [&](const HttpResult&) { ++answered; });
  }
  // Runs the loop until the server holds the six requests that may run.
  std::thread waiter([&] {
    server.wait_until_held(WinHttpTransport::kConnectionsPerHost);
    loop_.post([&] { loop_.quit(0); });
  });
  {
    const Timer guard(loop_, 30'000, [&] { loop_.quit(1); });
    EXPECT_EQ(loop_.run(), 0);
  }
  waiter.join();
  transport.reset();
  server.release();
  // Another request to the same server, answered now: by the time it is, the
  // cancelled ones would have answered too.
  auto results = send_all({{"GET", server.url("/hold"), {}, ""}});
  ASSERT_NE(results[0].response(), nullptr) << results[0].error()->message;
  EXPECT_EQ(results[0].response()->body, "late");
  EXPECT_EQ(answered, 0);
}

// The overall time-out ends running and waiting requests alike and frees
// their connections for what comes next.
TEST_F(WinHttpTransportTest, TheOverallTimeOutEndsRunningAndWaitingRequests) {
  LocalServer server;
  WinHttpTransport impatient(loop_, {.connect = 10'000, .overall = 300, .stall = 0});
  const std::vector<HttpRequest> held(WinHttpTransport::kConnectionsPerHost + 2,
                                      HttpRequest{"GET", server.url("/hold"), {}, ""});
  for (const auto& result : send_all(held, &impatient)) {
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->name, "TimeoutError");
    EXPECT_NE(result.error()->message.find("within 300 ms"), std::string::npos)
        << result.error()->message;
  }
  server.release();
  auto results = send_all({{"GET", server.url("/moved"), {}, ""}}, &impatient);
  ASSERT_NE(results[0].response(), nullptr) << results[0].error()->message;
  EXPECT_EQ(results[0].response()->status, 302);
}

// A download's stall limit: a peer that sends nothing for that long ends the
// request, though there is no overall limit.
TEST_F(WinHttpTransportTest, TheStallLimitEndsAPeerThatSendsNothing) {
  LocalServer server;
  WinHttpTransport downloads(loop_, {.connect = 10'000, .overall = 0, .stall = 500});
  auto results = send_all({{"GET", server.url("/hold"), {}, ""}}, &downloads);
  ASSERT_NE(results[0].error(), nullptr);
  EXPECT_EQ(results[0].error()->name, "TimeoutError");
  EXPECT_NE(results[0].error()->message.find("no data from it for 500 ms"), std::string::npos)
      << results[0].error()->message;
  server.release();
}

// A server whose queue of connections to take up is full: the system drops
// further connection attempts, and the connect time-out ends the request.
TEST_F(WinHttpTransportTest, AConnectionNeverTakenUpTimesOut) {
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  // Fills the queue; nothing ever accepts.
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 4; ++i) {
    const SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonblocking = 1;
    ioctlsocket(filler, FIONBIO, &nonblocking);
    // Non-blocking: the attempt stays in progress, holding its place in the queue.
    (void)connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(filler);
  }
  WinHttpTransport impatient(loop_, {.connect = 500, .overall = 0, .stall = 0});
  auto results =
      send_all({{"GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, ""}},
               &impatient);
  for (const SOCKET filler : fillers) closesocket(filler);
  closesocket(listener);
  WSACleanup();
  ASSERT_NE(results[0].error(), nullptr);
  EXPECT_EQ(results[0].error()->name, "TimeoutError");
  EXPECT_NE(results[0].error()->message.find("within 500 ms"), std::string::npos)
      << results[0].error()->message;
}

TEST_F(WinHttpTransportTest, SendResumesTheCoroutineOnTheLoopThread) {
  LocalServer server;
  std::optional<int> status;
  std::thread::id resumed_on;
  struct Run {
    static Task<void> fetch(WinHttpTransport* transport, std::string url, Win32Loop* loop,
                            std::optional<int>* status, std::thread::id* resumed_on) {
      const HttpResult result = co_await transport->send({"GET", std::move(url), {}, ""});
      *resumed_on = std::this_thread::get_id();
      if (result.response() != nullptr) *status = result.response()->status;
      loop->quit(0);
    }
  };
  spawn(Run::fetch(&transport_, server.url("/moved"), &loop_, &status, &resumed_on), "fetch");
  const Timer guard(loop_, 30'000, [&] { loop_.quit(1); });
  EXPECT_EQ(loop_.run(), 0);
  EXPECT_EQ(status, 302);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// Nothing that could not be sent as asked leaves the machine: a header or an
// address that would split the request, a method that is no token.
TEST_F(WinHttpTransportTest, FailuresAreTransportErrors) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port());
  struct Case {
    HttpRequest request;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"GET", closed + "/", {}, ""}, "could not connect to 127.0.0.1:"},
      {{"GET", "ftp://127.0.0.1/", {}, ""}, "unsupported protocol"},
      {{"GET", closed + "/", {{"Bad\r\nHeader", "x"}}, ""}, "invalid header"},
      {{"GET", closed + "/", {{"X-Value", "a\r\nInjected: 1"}}, ""}, "invalid header X-Value"},
      {{"GET", closed + "/", {{"X-Value", "\xff\xfe"}}, ""}, "not valid UTF-8"},
      {{"GET", closed + "/a b", {}, ""}, "not a valid address"},
      {{"GET", closed + "/a\r\nInjected: 1", {}, ""}, "not a valid address"},
      {{"BAD METHOD", closed + "/", {}, ""}, "invalid method"},
      {{"GET", "not a url", {}, ""}, "not a valid address"},
  };
  std::vector<HttpRequest> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  auto results = send_all(std::move(requests));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TransportError* error = results[i].error();
    ASSERT_NE(error, nullptr) << cases[i].request.url;
    EXPECT_EQ(error->name, "NetworkError");
    EXPECT_NE(error->message.find(cases[i].says), std::string::npos) << error->message;
  }
}

}  // namespace
}  // namespace tallyden
