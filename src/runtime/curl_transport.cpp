/*
 * Carries HTTP requests from the loop thread to a libcurl I/O thread and their outcomes back. A
 * request becomes a heap-held Transfer, waits in a mutex-guarded queue, is configured and added to
 * the multi handle by the I/O thread, and stays in a map keyed by its easy handle until curl
 * reports it done. The outcome is then posted to the loop, where the callback runs or the
 * coroutine resumes. The queue and the stop flag are what the threads share under the mutex; a
 * curl wakeup follows each change to them.
 */
#include "runtime/curl_transport.h"

#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "build_config.h"

namespace tallyden {
namespace {

std::once_flag curl_init_once;

// State of one request. curl keeps raw pointers into it (body, error buffer, callback data), so it
// must stay at one address until its easy handle is cleaned up; passing it around by unique_ptr
// ensures that.
struct Transfer {
  HttpRequest request;
  std::function<void(HttpResult)> done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpResponse response;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  ~Transfer() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// curl may deliver a body in several pieces, so each is appended. Returning any number other than
// the bytes offered would make curl fail the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->response.body.append(data, size * count);
  return size * count;
}

// Receives one header line per call, not null-terminated. "Content-Type: text/html\r\n" is stored
// as "Content-Type" and "text/html"; the blank line that ends the headers has no colon and is
// skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the headers afresh.
    transfer->response.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

}  // namespace

// While the thread runs, it alone drives the multi handle; other threads may only call
// curl_multi_wakeup on it. The thread starts in the constructor body, once the multi handle and
// the other members exist.
struct CurlTransport::Impl {
  Loop& loop;
  Options options;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;                  // guarded by mutex
  bool stopping = false;                                         // guarded by mutex
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;  // I/O thread only
  std::thread thread;

  Impl(Loop& l, Options o) : loop(l), options(std::move(o)) {
    std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("curl_multi_init failed");
    thread = std::thread([this] { run(); });
  }

  // The order matters: the thread is joined before its map is touched, running handles leave the
  // multi handle before they are cleaned up, and the multi handle goes last. Queued and running
  // transfers are freed without their callbacks being called.
  ~Impl() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
    curl_multi_cleanup(multi);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void enqueue(std::unique_ptr<Transfer> transfer) {
    {
      const std::lock_guard lock(mutex);
      queued.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
  }

  // Returns an error text when the transfer could not even be set up.
  std::optional<std::string> configure(Transfer& t) const {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return "could not create a transfer";
    // Redirects are not followed, as curl's default is kept, so a 3xx answer reaches the caller as
    // an ordinary response.
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host in the URL; the peer check alone would accept a
    // valid certificate issued for another host.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (build::kTestHooks && !options.test_ca_file.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, options.test_ca_file.c_str());
    }
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    if (t.request.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // POST, PATCH and PUT count as having a body even when it is empty, so that they go out with
    // an explicit length of 0.
    const bool has_body = !t.request.body.empty() || t.request.method == "POST" ||
                          t.request.method == "PATCH" || t.request.method == "PUT";
    if (has_body) {
      // The explicit size lets a body contain zero bytes. curl does not copy the data given by
      // POSTFIELDS, so the request body must stay unchanged until the transfer ends. The option
      // also implies POST, but the custom method set above is what gets sent.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
    }
    bool has_content_type = false;
    for (const auto& [name, value] : t.request.headers) {
      // A line break in a name or value would let it add header lines of its own, and a colon in a
      // name would move the split between name and value.
      if (name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return "invalid header " + name;
      }
      has_content_type = has_content_type || strcasecmp(name.c_str(), "content-type") == 0;
      std::string line = name;
      // curl reads "Name:" as an order to drop that header; "Name;" is its notation for sending
      // one with an empty value.
      line += value.empty() ? ";" : ": ";
      line += value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // curl would add a form content type and "Expect: 100-continue" of its own.
    if (has_body && !has_content_type) {
      t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    }
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return std::nullopt;
  }

  // Ends a transfer whose easy handle is no longer in the multi handle, or never was. An empty
  // `result` means success, and the response collected in the transfer becomes the outcome.
  void finish(std::unique_ptr<Transfer> transfer, std::optional<HttpResult> result) {
    auto done = std::move(transfer->done);
    // The response is moved out before the transfer is freed on this thread.
    HttpResult outcome = result ? std::move(*result) : HttpResult(std::move(transfer->response));
    transfer.reset();
    loop.post([done = std::move(done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  }

  void start_queued() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      const std::lock_guard lock(mutex);
      // Taking the whole queue in one swap keeps the lock short: setup and failure callbacks are
      // handled without blocking callers of enqueue().
      batch.swap(queued);
    }
    for (auto& transfer : batch) {
      if (auto problem = configure(*transfer)) {
        finish(std::move(transfer), HttpResult(TransportError{"NetworkError", *problem}));
        continue;
      }
      CURL* easy = transfer->easy;
      curl_multi_add_handle(multi, easy);
      running.emplace(easy, std::move(transfer));
    }
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The handle and result code are copied first because removing the handle from the multi
      // handle invalidates `msg`.
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto node = running.extract(easy);
      if (node.empty()) continue;
      std::unique_ptr<Transfer> transfer = std::move(node.mapped());
      // Only transport failures land here. An HTTP error such as 404 still ends with CURLE_OK and
      // is delivered as a response with that status.
      if (code != CURLE_OK) {
        std::string message = transfer->error_buffer[0] != '\0'
                                  ? std::string(transfer->error_buffer.data())
                                  : std::string(curl_easy_strerror(code));
        finish(std::move(transfer), HttpResult(TransportError{"NetworkError", message}));
        continue;
      }
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.status = static_cast<int>(status);
      finish(std::move(transfer), std::nullopt);
    }
  }

  // Each pass checks for a stop, starts new requests, moves data, hands out results and then
  // sleeps.
  void run() {
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (stopping) return;
      }
      start_queued();
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      collect_finished();
      // Sleeps until a socket is ready, curl has a timeout due, a wakeup arrives or 1000 ms pass.
      // A wakeup sent before the poll begins is remembered and ends it at once, so a request
      // queued after start_queued() does not wait out the second.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

CurlTransport::CurlTransport(Loop& loop) : CurlTransport(loop, Options{}) {
}

CurlTransport::CurlTransport(Loop& loop, Options options)
    : impl_(std::make_unique<Impl>(loop, std::move(options))) {
}

CurlTransport::~CurlTransport() = default;

// `done` also receives setup failures, and through the loop like any other outcome, so it is not
// called from inside this function.
void CurlTransport::start(HttpRequest request, std::function<void(HttpResult)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  impl_->enqueue(std::move(transfer));
}

namespace {

// Bridges the callback of start() to a coroutine. It lives in the frame of send(), which stays
// suspended until the callback resumes it, so the captured `this` remains valid.
struct SendAwaitable {
  CurlTransport* transport;
  HttpRequest request;
  std::optional<HttpResult> result;

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    transport->start(std::move(request), [this, handle](HttpResult outcome) {
      // The result must be in place before resuming, since await_resume() reads it right away;
      // nothing may touch this object after resume(), which can end the frame that holds it.
      result.emplace(std::move(outcome));
      handle.resume();
    });
  }
  HttpResult await_resume() { return std::move(*result); }
};

}  // namespace

Task<HttpResult> CurlTransport::send(HttpRequest request) {
  // A named awaiter: GCC 12 miscompiles a braced temporary inside co_await
  // (the request reached the I/O thread corrupted).
  SendAwaitable pending{this, std::move(request), std::nullopt};
  co_return co_await pending;
}

}  // namespace tallyden
