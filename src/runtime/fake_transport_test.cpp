/*
 * Checks the fake transport on a virtual loop: spawned coroutines send requests, and their results
 * appear only once the test runs the loop.
 */
#include "runtime/fake_transport.h"

#include <gtest/gtest.h>

#include "runtime/virtual_loop.h"

namespace tallyden {
namespace {

// Takes the URL by value so that the coroutine frame owns it across the suspension; `transport`
// and `out` must outlive the coroutine.
Task<void> fetch(HttpTransport* transport, std::string url, std::optional<HttpResult>* out) {
  HttpRequest request{
      .method = "GET", .url = std::move(url), .headers = {{"apikey", "k"}}, .body = ""};
  out->emplace(co_await transport->send(std::move(request)));
}

TEST(FakeTransport, RecordsRequestsAndAnswersOnTheNextTurn) {
  VirtualLoop loop;
  FakeTransport http(loop);
  http.always(HttpResponse{200, {{"Content-Type", "application/json"}}, "[]"});
  std::optional<HttpResult> result;
  spawn(fetch(&http, "http://svc/a", &result));
  EXPECT_FALSE(result.has_value());  // never synchronously, as a real network
  loop.run_pending();
  ASSERT_TRUE(result && result->response());
  EXPECT_EQ(result->response()->status, 200);
  // Stored as "Content-Type" and asked for in lower case, so this also covers case-insensitive
  // header lookup.
  EXPECT_EQ(result->response()->header("content-type"), "application/json");
  ASSERT_EQ(http.requests().size(), 1U);
  EXPECT_EQ(http.requests()[0].url, "http://svc/a");
}

// Request 1 is refused while 0 stays open; reply_next() then picks 0 as the only one left, and a
// further call finds nothing and returns false.
TEST(FakeTransport, HeldRequestsAnswerOutOfOrder) {
  VirtualLoop loop;
  FakeTransport http(loop);
  std::optional<HttpResult> first;
  std::optional<HttpResult> second;
  spawn(fetch(&http, "http://svc/1", &first));
  spawn(fetch(&http, "http://svc/2", &second));
  EXPECT_EQ(http.pending(), (std::vector<std::size_t>{0, 1}));
  http.reply(1, TransportError{"NetworkError", "refused"});
  loop.run_pending();
  EXPECT_FALSE(first.has_value());
  ASSERT_TRUE(second && second->error());
  EXPECT_EQ(second->error()->message, "refused");
  EXPECT_TRUE(http.reply_next(HttpResponse{204, {}, ""}));
  loop.run_pending();
  ASSERT_TRUE(first && first->response());
  EXPECT_FALSE(http.reply_next(HttpResponse{}));
}

}  // namespace
}  // namespace tallyden
