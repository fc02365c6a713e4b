// The HTTP layer of the service client: one request in, one response or one
// transport error out. Every transport ends a request that runs out of its
// time limits (HttpTimeouts) with a "TimeoutError", which callers treat like
// any other failure to reach the peer.
//
//   HttpResult r = co_await transport.send({"GET", url, {{"apikey", key}}, ""});
//   if (const auto* res = r.response()) use(res->status, res->body);
//   else report(r.error()->name + ": " + r.error()->message);
#pragma once

#include <coroutine>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/loop.h"
#include "runtime/task.h"

namespace tallyden {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (ASCII case-insensitive).
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method;   // "GET", "POST", ...
  std::string url;      // absolute, already encoded
  HttpHeaders headers;  // sent in this order
  std::string body;     // sent when not empty (or when the method is POST/PATCH/PUT)
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // in the order received; names as the peer wrote them
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// How long a transport lets a request take; 0 means no limit.
struct HttpTimeouts {
  // Finding the host and opening the connection, TLS included.
  Millis connect = 10'000;
  // The whole exchange from send() on, waiting for a free connection included.
  Millis overall = 30'000;
  // No byte sent or received for this long once the request is on its way.
  Millis stall = 0;
};

// The service's REST and auth calls: small answers. On a bad network a user
// waits half a minute at most before the retry rules or an error take over;
// a stalled request never keeps the controller's or the session's lock, nor a
// connection of the pool, for longer.
inline constexpr HttpTimeouts kServiceTimeouts{.connect = 10'000, .overall = 30'000, .stall = 0};
// Downloads (the update): may rightly take minutes on a slow line, so only a
// connection that stops moving ends them.
inline constexpr HttpTimeouts kDownloadTimeouts{.connect = 10'000, .overall = 0, .stall = 30'000};

// No response at all: the connection failed, was refused, broke, or ran out
// of time.
struct TransportError {
  std::string name;     // "TimeoutError" when a time limit ran out, else "NetworkError"
  std::string message;  // what went wrong, for people
};

class HttpResult {
 public:
  HttpResult(HttpResponse response) : value_(std::move(response)) {}  // NOLINT: implicit by design
  HttpResult(TransportError error) : value_(std::move(error)) {}      // NOLINT: implicit by design

  [[nodiscard]] const HttpResponse* response() const { return std::get_if<HttpResponse>(&value_); }
  [[nodiscard]] const TransportError* error() const { return std::get_if<TransportError>(&value_); }

 private:
  std::variant<HttpResponse, TransportError> value_;
};

// Awaits a transport's callback form, `start(request, done)`, which calls
// `done` once on the loop thread. Keep it named: GCC 12 miscompiles a braced
// temporary inside co_await.
//
//   StartAwaitable<SoupTransport> pending{this, std::move(request), std::nullopt};
//   co_return co_await pending;
template <typename Transport>
struct StartAwaitable {
  Transport* transport;
  HttpRequest request;
  std::optional<HttpResult> result;

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    transport->start(request, [this, handle](HttpResult outcome) {
      result.emplace(std::move(outcome));
      handle.resume();
    });
  }
  HttpResult await_resume() { return std::move(*result); }
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Resumes the awaiting coroutine on the loop thread. Never throws for
  // network failures: they come back as TransportError.
  virtual Task<HttpResult> send(HttpRequest request) = 0;
};

}  // namespace tallyden
