#include "runtime/soup_transport.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "build_config.h"

namespace tallyden {
namespace {

// Makes `context` the thread's default while in scope: libsoup ties a
// session, and the completion of each request, to the default context of the
// thread that uses it.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) {
    if (context_ != nullptr) g_main_context_push_thread_default(context_);
  }
  ~ContextScope() {
    if (context_ != nullptr) g_main_context_pop_thread_default(context_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

// RFC 9110 token characters, the only ones a header name may hold.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_field_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string seconds_text(Millis span) {
  if (span % 1000 == 0) return std::to_string(span / 1000) + " s";
  return std::to_string(span) + " ms";
}

// "http://host:port", for messages that say where a request went.
std::string where_of(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  std::string where = std::string(g_uri_get_scheme(uri)) + "://" + (host != nullptr ? host : "");
  if (g_uri_get_port(uri) > 0) where += ":" + std::to_string(g_uri_get_port(uri));
  return where;
}

struct Request {
  std::shared_ptr<bool> alive;  // false once the transport is gone
  std::function<void(HttpResult)> done;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  Loop* loop = nullptr;
  std::string where;
  Millis connect_limit = 0;
  // Set when a time limit of ours cancelled the request: its outcome.
  std::optional<TransportError> timed_out;
  Timer overall;
  Timer connecting;

  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    if (message != nullptr) {
      g_signal_handlers_disconnect_by_data(message, this);
      g_object_unref(message);
    }
    g_object_unref(cancellable);
  }

  void time_out(std::string message_text) {
    if (timed_out) return;
    timed_out = TransportError{"TimeoutError", std::move(message_text)};
    g_cancellable_cancel(cancellable);
  }
};

// A new connection's first and last steps bracket the connect limit; a
// request that reuses a kept-alive connection has none.
void on_network_event(SoupMessage* /*message*/, GSocketClientEvent event, GIOStream* /*stream*/,
                      gpointer data) {
  auto* request = static_cast<Request*>(data);
  if (event == G_SOCKET_CLIENT_RESOLVING && request->connect_limit > 0 &&
      !request->connecting.armed()) {
    request->connecting = Timer(*request->loop, request->connect_limit, [request] {
      request->time_out("no connection to " + request->where + " within " +
                        seconds_text(request->connect_limit));
    });
  } else if (event == G_SOCKET_CLIENT_COMPLETE) {
    request->connecting.cancel();
  }
}

HttpResult response_of(SoupMessage* message, GBytes* body) {
  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(message));
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value) != FALSE) {
    response.headers.emplace_back(name, value);
  }
  if (body != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    if (data != nullptr) response.body.assign(data, size);
  }
  return response;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (*request->alive) {
    if (body != nullptr) {
      request->done(response_of(request->message, body));
    } else if (request->timed_out) {
      request->done(std::move(*request->timed_out));
    } else if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      request->done(TransportError{
          "TimeoutError", "the connection to " + request->where + " stalled: " + error->message});
    } else {
      request->done(TransportError{"NetworkError", error != nullptr && error->message != nullptr
                                                       ? error->message
                                                       : "the request failed"});
    }
  }
  if (body != nullptr) g_bytes_unref(body);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

struct SoupTransport::Impl {
  GlibLoop& loop;
  HttpTimeouts timeouts;
  SoupSession* session = nullptr;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(GlibLoop& l, const Options& options) : loop(l), timeouts(options.timeouts) {
    const ContextScope scope(loop.context());
    // libsoup's I/O time-out is the stall limit, in whole seconds (rounded
    // up). Six connections to a host, as browsers keep: more requests wait
    // for one. Each kept-alive connection holds a worker of a threaded server
    // such as the local service's, so a client with many would starve it
    // while they idle.
    const auto stall_seconds =
        static_cast<guint>(std::clamp<Millis>((timeouts.stall + 999) / 1000, 0, G_MAXUINT));
    session = soup_session_new_with_options("timeout", stall_seconds, "max-conns", 16,
                                            "max-conns-per-host", kConnectionsPerHost, nullptr);
    if (session == nullptr) throw std::runtime_error("could not create an HTTP session");
    if (build::kTestHooks && !options.test_ca_file.empty()) {
      GError* error = nullptr;
      GTlsDatabase* database = g_tls_file_database_new(options.test_ca_file.c_str(), &error);
      if (database == nullptr) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        g_object_unref(session);
        throw std::runtime_error("cannot read the test CA bundle: " + message);
      }
      soup_session_set_tls_database(session, database);
      g_object_unref(database);
    }
  }

  ~Impl() {
    // The session finishes its queue as it goes, on its own context.
    const ContextScope scope(loop.context());
    *alive = false;
    soup_session_abort(session);
    g_object_unref(session);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Returns an error text when the request cannot be sent at all.
  static std::optional<std::string> build(const HttpRequest& r, Request& out) {
    if (!is_token(r.method)) return "invalid method " + r.method;
    for (const auto& [name, value] : r.headers) {
      if (!is_token(name) || !is_field_value(value)) return "invalid header " + name;
    }
    GUri* uri = g_uri_parse(r.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return "not a valid address: " + r.url;
    const std::string_view scheme = g_uri_get_scheme(uri);
    if (scheme != "http" && scheme != "https") {
      g_uri_unref(uri);
      return "unsupported protocol in " + r.url;
    }
    out.message = soup_message_new_from_uri(r.method.c_str(), uri);
    out.where = where_of(uri);
    g_uri_unref(uri);
    if (out.message == nullptr) return "could not create a request for " + r.url;
    // As the peer answers: a redirect is a response for the caller to judge.
    soup_message_add_flags(out.message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(out.message);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    const bool has_body =
        !r.body.empty() || r.method == "POST" || r.method == "PATCH" || r.method == "PUT";
    if (has_body) {
      GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
      // A null type keeps the caller's Content-Type header, or sends none.
      soup_message_set_request_body_from_bytes(out.message, nullptr, bytes);
      g_bytes_unref(bytes);
    }
    return std::nullopt;
  }
};

SoupTransport::SoupTransport(GlibLoop& loop) : SoupTransport(loop, Options{}) {
}

SoupTransport::SoupTransport(GlibLoop& loop, const Options& options)
    : impl_(std::make_unique<Impl>(loop, options)) {
}

SoupTransport::~SoupTransport() = default;

void SoupTransport::start(const HttpRequest& request, std::function<void(HttpResult)> done) {
  auto pending = std::make_unique<Request>();
  pending->alive = impl_->alive;
  pending->done = std::move(done);
  if (auto problem = Impl::build(request, *pending)) {
    // Answered from the loop like any other outcome, never from inside start().
    impl_->loop.post([done = std::move(pending->done), text = std::move(*problem),
                      alive = impl_->alive]() mutable {
      if (*alive) done(TransportError{"NetworkError", text});
    });
    return;
  }
  const ContextScope scope(impl_->loop.context());
  Request* r = pending.get();
  r->loop = &impl_->loop;
  r->connect_limit = impl_->timeouts.connect;
  if (impl_->timeouts.overall > 0) {
    r->overall = Timer(impl_->loop, impl_->timeouts.overall, [r, limit = impl_->timeouts.overall] {
      r->time_out("no answer from " + r->where + " within " + seconds_text(limit));
    });
  }
  g_signal_connect(r->message, "network-event", G_CALLBACK(&on_network_event), r);
  soup_session_send_and_read_async(impl_->session, r->message, G_PRIORITY_DEFAULT, r->cancellable,
                                   &on_read, pending.release());
}

Task<HttpResult> SoupTransport::send(HttpRequest request) {
  StartAwaitable<SoupTransport> pending{this, std::move(request), std::nullopt};
  co_return co_await pending;
}

}  // namespace tallyden
