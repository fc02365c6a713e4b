// HttpTransport over libcurl for the program: one I/O thread runs a curl
// multi handle with any number of requests in flight; each completion is posted
// back to the Loop, where the awaiting coroutine resumes. TLS peers are always
// verified against the system's CA store.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/http.h"
#include "runtime/loop.h"

namespace tallyden {

class CurlTransport final : public HttpTransport {
 public:
  struct Options {
    // A CA bundle to trust instead of the system store, for tests against the
    // local service's own CA. Ignored unless the build has test hooks, so a
    // release build always verifies against the system store.
    std::string test_ca_file;
  };

  explicit CurlTransport(Loop& loop);
  CurlTransport(Loop& loop, Options options);
  // Stops the I/O thread. Requests still in flight are abandoned; their
  // coroutines are never resumed, so destroy this only at shutdown.
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Task<HttpResult> send(HttpRequest request) override;

  // Starts a request and calls `done` on the loop thread with its outcome.
  void start(HttpRequest request, std::function<void(HttpResult)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyden
