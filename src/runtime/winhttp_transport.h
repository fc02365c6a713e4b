// HttpTransport over WinHTTP, the program's HTTP client on Windows.
//
//   Win32Loop loop;
//   WinHttpTransport transport(loop);
//   HttpResult r = co_await transport.send({"GET", url, {{"apikey", key}}, ""});
//
// Same contract as SoupTransport on Linux: headers sent in the caller's order,
// a body for POST/PATCH/PUT (empty or not), response headers in the order
// received, a redirect answered as it came (never followed), no cookies kept,
// every outcome delivered on the loop thread through Loop::post. At most
// kConnectionsPerHost requests run at once to one scheme, host and port; more
// wait their turn in the order they came.
//
// TLS always goes through the system's certificate store and is never relaxed;
// there is no test CA option as on Linux, since WinHTTP offers no per-session
// trust store short of turning verification off. Proxies follow the user's
// settings (the system's automatic proxy handling where WinHTTP has it, else the
// user's static proxy from the Internet settings).
//
// Failures come back as TransportError: "TimeoutError" when a time limit
// (HttpTimeouts) ran out, "NetworkError" for anything else (refused, unreachable, bad address
// or header, TLS failure, a broken answer), with a message that says which.
#pragma once

#include <functional>
#include <memory>

#include "runtime/http.h"
#include "runtime/loop.h"

namespace tallyden {

class WinHttpTransport final : public HttpTransport {
 public:
  // The service's limits by default (runtime/http.h); an updater's transport
  // takes kDownloadTimeouts.
  using Options = HttpTimeouts;

  static constexpr int kConnectionsPerHost = 6;

  // `loop` must outlive the transport; call everything on its thread.
  // Throws std::runtime_error when WinHTTP cannot be set up.
  explicit WinHttpTransport(Loop& loop);
  WinHttpTransport(Loop& loop, const Options& options);
  // Cancels the requests still in flight or waiting; their coroutines are
  // never resumed, so destroy this only at shutdown.
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  Task<HttpResult> send(HttpRequest request) override;

  // Starts a request and calls `done` on the loop thread with its outcome,
  // never from inside start().
  void start(const HttpRequest& request, std::function<void(HttpResult)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyden
