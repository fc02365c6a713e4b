// HttpTransport over libsoup, which the web view has loaded already: requests
// run on the loop's GLib main context, up to kConnectionsPerHost at once to a
// host (more wait for a connection), and each completion resumes its
// coroutine there. TLS peers are always verified
// against the system's CA store.
//
// Time limits (Options::timeouts): the connect and overall limits are the
// loop's timers, which cancel the request; the stall limit is libsoup's I/O
// time-out, which counts in whole seconds. A limit that runs out ends the
// request as a "TimeoutError"; any other failure is a "NetworkError".
//
//   SoupTransport service(loop);                                   // kServiceTimeouts
//   SoupTransport downloads(loop, {.timeouts = kDownloadTimeouts});
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/glib_loop.h"
#include "runtime/http.h"

namespace tallyden {

class SoupTransport final : public HttpTransport {
 public:
  struct Options {
    // A CA bundle to trust instead of the system store, for tests against the
    // local service's own CA. Ignored unless the build has test hooks, so a
    // release build always verifies against the system store.
    std::string test_ca_file;
    HttpTimeouts timeouts = kServiceTimeouts;
  };

  static constexpr int kConnectionsPerHost = 6;

  explicit SoupTransport(GlibLoop& loop);
  SoupTransport(GlibLoop& loop, const Options& options);
  // Cancels the requests still in flight; their coroutines are never resumed,
  // so destroy this only at shutdown.
  ~SoupTransport() override;
  SoupTransport(const SoupTransport&) = delete;
  SoupTransport& operator=(const SoupTransport&) = delete;

  Task<HttpResult> send(HttpRequest request) override;

  // Starts a request and calls `done` on the loop thread with its outcome.
  // Call it on the loop thread.
  void start(const HttpRequest& request, std::function<void(HttpResult)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyden
