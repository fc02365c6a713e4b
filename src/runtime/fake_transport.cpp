/*
 * Records requests and suspends their coroutines until an answer is supplied by the handler, a
 * test or the time limit. All three go through reply(), which takes the waiter off the list and
 * posts the resumption to the loop, so an answer never arrives inside the call that sent the
 * request. A request is known throughout by its index in the recorded list.
 */
#include "runtime/fake_transport.h"

#include <algorithm>
#include <stdexcept>

namespace tallyden {

struct FakeTransport::Awaitable {
  FakeTransport* fake;
  std::size_t index;
  std::optional<HttpResult> result;

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // Registered before the handler is asked, because reply() throws for an index that is not
    // waiting.
    fake->waiting_.push_back({index, handle, &result});
    if (fake->handler_) {
      if (auto answer = fake->handler_(fake->requests_[index])) {
        fake->reply(index, std::move(*answer));
        return;
      }
    }
    if (fake->limit_ > 0) {
      fake->limits_.emplace_back(*fake->loop_, fake->limit_, [fake = fake, index = index] {
        // Answering a request does not cancel its timer, so the timer may fire for one already
        // answered; replying again would throw.
        const bool waiting = std::any_of(fake->waiting_.begin(), fake->waiting_.end(),
                                         [index](const Waiter& w) { return w.index == index; });
        if (waiting) {
          fake->reply(index, TransportError{"TimeoutError", "no answer within the time limit"});
        }
      });
    }
  }
  HttpResult await_resume() { return std::move(*result); }
};

Task<HttpResult> FakeTransport::send(HttpRequest request) {
  requests_.push_back(std::move(request));
  // Named, not a temporary inside co_await, which GCC 12 mishandles.
  Awaitable pending{this, requests_.size() - 1, std::nullopt};
  co_return co_await pending;
}

void FakeTransport::always(const HttpResult& response) {
  set_handler([response](const HttpRequest&) -> std::optional<HttpResult> { return response; });
}

std::vector<std::size_t> FakeTransport::pending() const {
  std::vector<std::size_t> out;
  for (const auto& waiter : waiting_) {
    out.push_back(waiter.index);
  }
  return out;
}

// The waiter is removed at once, although the coroutine resumes later. A second reply to the same
// index therefore throws, even before the loop has turned.
void FakeTransport::reply(std::size_t index, HttpResult result) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [index](const Waiter& w) { return w.index == index; });
  if (it == waiting_.end()) throw std::logic_error("FakeTransport: no pending request there");
  Waiter waiter = *it;
  waiting_.erase(it);
  loop_->post([waiter, result = std::move(result)]() mutable {
    // `slot` points into the suspended coroutine's frame, so it is filled before the resume that
    // reads it.
    waiter.slot->emplace(std::move(result));
    waiter.handle.resume();
  });
}

// Oldest means the lowest index: with 0, 1 and 2 pending and 0 answered by reply(), this answers
// 1.
bool FakeTransport::reply_next(HttpResult result) {
  auto it = std::min_element(waiting_.begin(), waiting_.end(),
                             [](const Waiter& a, const Waiter& b) { return a.index < b.index; });
  if (it == waiting_.end()) return false;
  reply(it->index, std::move(result));
  return true;
}

}  // namespace tallyden
