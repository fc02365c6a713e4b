// A scripted HttpTransport for unit tests. Every request is recorded exactly as
// sent. A request is answered either by the handler (if one is set), on the
// loop's next turn as a real transport would, or later by the test through
// reply(), which lets a test hold a request open while time passes.
//
//   FakeTransport http(loop);
//   http.set_handler([](const HttpRequest& r) -> HttpResult {
//     return HttpResponse{200, {}, "[]"};
//   });
//   ... loop.run_pending();
//   EXPECT_EQ(http.requests()[0].url, "http://svc/rest/v1/projects?select=*");
#pragma once

#include <coroutine>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/http.h"
#include "runtime/loop.h"

namespace tallyden {

class FakeTransport final : public HttpTransport {
 public:
  using Handler = std::function<std::optional<HttpResult>(const HttpRequest&)>;

  explicit FakeTransport(Loop& loop) : loop_(&loop) {}

  Task<HttpResult> send(HttpRequest request) override;

  // Answers each new request; returning nullopt leaves that one pending.
  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // Answers every request with `response` (a shortcut for a fixed handler).
  void always(const HttpResult& response);
  // Ends each request left unanswered for `overall` virtual ms with a
  // "TimeoutError", as a real transport's overall limit does; 0: never.
  void set_time_limit(Millis overall) { limit_ = overall; }

  // Every request sent so far, in order.
  [[nodiscard]] const std::vector<HttpRequest>& requests() const { return requests_; }
  // Indexes (into requests()) of the requests still waiting for an answer.
  [[nodiscard]] std::vector<std::size_t> pending() const;
  // Answers request `index` on the loop's next turn.
  void reply(std::size_t index, HttpResult result);
  // Answers the oldest pending request; false when there is none.
  bool reply_next(HttpResult result);

 private:
  struct Waiter {
    std::size_t index;
    std::coroutine_handle<> handle;
    std::optional<HttpResult>* slot;
  };
  struct Awaitable;

  Loop* loop_;
  Millis limit_ = 0;
  std::vector<Timer> limits_;  // cancelled with the transport
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<Waiter> waiting_;
};

}  // namespace tallyden
