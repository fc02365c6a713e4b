// WinHTTP in asynchronous mode: the steps of each exchange run on WinHTTP's own
// threads and only the outcome is posted to the loop, so there is no thread
// per request, and closing a request handle, which the destructor and the
// overall time-out need, is WinHTTP's documented way to cancel one at any step.
//
// Who owns what: the loop thread owns the jobs (the caller's callback, the
// queue per host, the time-out timers). Each running request is an Exchange
// owned by WinHTTP's callbacks from the moment its handle exists until WinHTTP
// reports that handle closing. The two sides share only `Shared`, under its
// mutex.
#include "runtime/winhttp_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/utf16.h"

namespace tallyden {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;

// ---- Text -----------------------------------------------------------------

// UTF-16 for WinHTTP, or nothing when `text` is not well-formed UTF-8 (which
// the shared conversion would quietly turn into U+FFFD).
std::optional<std::wstring> widen(std::string_view text) {
  std::wstring wide = wide_from_utf8(text);
  if (utf8_from_wide(wide) != text) return std::nullopt;
  return wide;
}

std::string narrow(std::wstring_view text) {
  return utf8_from_wide(text);
}

// RFC 9110 token characters, the only ones a method or header name may hold.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool same_ascii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The URL as it goes on the wire: without its fragment, with bytes beyond
// ASCII percent-encoded (the caller's URL is encoded already, so this only
// catches stray UTF-8). Spaces and control characters make it no URL at all:
// they could split the request line.
std::optional<std::string> wire_url(std::string_view url) {
  url = url.substr(0, url.find('#'));
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    if (byte >= 0x80) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Errors ---------------------------------------------------------------

// "10 s", or "250 ms" for what is not whole seconds.
std::string span_text(Millis span) {
  return span % 1000 == 0 ? std::to_string(span / 1000) + " s" : std::to_string(span) + " ms";
}

std::string tls_problem(DWORD flags) {
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0) return "its certificate is revoked";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) {
    return "its certificate is not from a trusted authority";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) {
    return "its certificate is for another name";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) {
    return "its certificate has expired or is not valid yet";
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) != 0) {
    return "its certificate's revocation could not be checked";
  }
  return "its certificate is not valid";
}

TransportError error_of(DWORD code, const std::string& where, DWORD tls_flags,
                        const HttpTimeouts& limits) {
  const std::string suffix = " (WinHTTP error " + std::to_string(code) + ")";
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports instead
      // WinHTTP does not say which of its time-outs ran out.
      return {"TimeoutError",
              "no connection to " + where + " within " + span_text(limits.connect) +
                  (limits.stall > 0 ? ", or no data from it for " + span_text(limits.stall)
                                    : std::string()) +
                  suffix};
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {"NetworkError", "the server name of " + where + " could not be resolved" + suffix};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {"NetworkError", "could not connect to " + where + suffix};
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return {"NetworkError", "the connection to " + where + " was reset or closed" + suffix};
    case ERROR_WINHTTP_SECURE_FAILURE:
      return {"NetworkError",
              "the secure connection to " + where + " failed: " + tls_problem(tls_flags) + suffix};
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return {"NetworkError", "the answer from " + where + " is not valid HTTP" + suffix};
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return {"NetworkError", "the request to " + where + " was cancelled" + suffix};
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return {"NetworkError", "not a valid address: " + where + suffix};
    default:
      return {"NetworkError", "the request to " + where + " failed" + suffix};
  }
}

// ---- A request ready to go ------------------------------------------------

struct Prepared {
  std::string host_key;  // scheme://host:port, lowercase: the unit of the limit
  std::string where;     // host:port, for messages
  std::wstring method;
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path;     // path and query
  std::wstring headers;  // "Name: value\r\n" in the caller's order
  bool has_body = false;
  std::string body;
};

// The request as WinHTTP takes it, or why it cannot be sent at all.
std::variant<Prepared, std::string> prepare(const HttpRequest& r) {
  if (!is_token(r.method)) return "invalid method " + r.method;
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name) || !is_field_value(value)) return "invalid header " + name;
  }
  const auto url = wire_url(r.url);
  const auto wide_url = url ? widen(*url) : std::nullopt;
  if (!wide_url) return "not a valid address: " + r.url;

  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (WinHttpCrackUrl(wide_url->c_str(), static_cast<DWORD>(wide_url->size()), 0, &parts) ==
      FALSE) {
    if (GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
      return "unsupported protocol in " + r.url;
    }
    return "not a valid address: " + r.url;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return "unsupported protocol in " + r.url;
  }
  if (parts.dwHostNameLength == 0) return "not a valid address: " + r.url;

  Prepared out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty() || out.path.front() != L'/') out.path.insert(0, L"/");
  out.where = narrow(out.host) + ":" + std::to_string(out.port);
  std::string lower_host = narrow(out.host);
  std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  out.host_key =
      (out.secure ? "https://" : "http://") + lower_host + ":" + std::to_string(out.port);
  out.method = *widen(r.method);  // a token: ASCII

  std::string headers;
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    headers += name;
    headers += ": ";
    headers += value;
    headers += "\r\n";
    has_length = has_length || same_ascii(name, "Content-Length");
  }
  out.has_body = !r.body.empty() || r.method == "POST" || r.method == "PATCH" || r.method == "PUT";
  if (out.has_body) {
    out.body = r.body;
    // Stated even for an empty body, which some servers demand of a POST.
    if (!has_length) headers += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  auto wide_headers = widen(headers);
  if (!wide_headers) return "a header of the request to " + r.url + " is not valid UTF-8";
  out.headers = std::move(*wide_headers);
  return out;
}

// The response headers in the order received, from WinHTTP's raw header text.
HttpHeaders parse_headers(std::string_view raw) {
  HttpHeaders out;
  bool status_line = true;
  while (!raw.empty()) {
    const std::size_t end = std::min(raw.find("\r\n"), raw.size());
    const std::string_view line = raw.substr(0, end);
    raw.remove_prefix(std::min(end + 2, raw.size()));
    if (status_line) {
      status_line = false;
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      // An obsolete folded line continues the previous header's value.
      const std::size_t text = line.find_first_not_of(" \t");
      if (text != std::string_view::npos) {
        out.back().second += ' ';
        out.back().second += line.substr(text);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    const std::size_t last = value.find_last_not_of(" \t");
    value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

// ---- Both sides -----------------------------------------------------------

struct Exchange;

struct Shared {
  using Completion = std::function<void(std::uint64_t, HttpResult)>;

  // Recursive: WinHTTP may complete a step inside the call that starts it,
  // on the same thread, while the step still holds the lock.
  std::recursive_mutex mutex;
  Loop* loop = nullptr;    // null once the transport is gone: nothing more is posted
  Completion on_complete;  // runs on the loop thread; set and cleared there
  std::unordered_map<std::uint64_t, Exchange*> open;  // exchanges whose handle is open

  // The request handle of exchange `id`, taken so that only the caller closes
  // it; null when it is closed or closing already. Under the lock.
  HINTERNET take(std::uint64_t id);
};

struct Exchange {
  static constexpr DWORD kClosed = static_cast<DWORD>(-1);

  std::shared_ptr<Shared> shared;
  std::uint64_t id = 0;
  std::string where;
  HttpTimeouts limits;
  HINTERNET connect = nullptr;  // closed with the exchange
  HINTERNET request = nullptr;  // under shared->mutex; null once taken for closing
  std::string body;             // WinHTTP reads it until the request is sent
  HttpResponse response;
  std::vector<char> buffer;
  DWORD tls_flags = 0;
  bool reported = false;  // under shared->mutex

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (connect != nullptr) WinHttpCloseHandle(connect);
  }

  // Runs one step of the exchange on its request handle, under the lock that
  // closing takes. WinHTTP can still deliver a step's completion after the
  // handle was closed (a time-out, the transport going away), and by then
  // the handle's value may belong to a newer request: such a step does
  // nothing. Returns 0, kClosed, or the step's error; after 0 the exchange
  // may be gone already (the step completed inline and reported).
  template <typename Step>
  DWORD step(Step call) {
    const std::shared_ptr<Shared> keep = shared;  // the lock outlives the exchange
    const std::lock_guard lock(keep->mutex);
    if (request == nullptr) return kClosed;
    if (call(request) != FALSE) return 0;
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR;
  }

  // Hands the outcome to the loop (unless the transport is gone) and closes
  // the request. The exchange may be gone when this returns.
  void report(HttpResult result) {
    const std::shared_ptr<Shared> keep = shared;
    HINTERNET handle = nullptr;
    {
      const std::lock_guard lock(keep->mutex);
      if (reported) return;
      reported = true;
      if (keep->loop != nullptr) {
        keep->loop->post([keep, id = id, result = std::move(result)]() mutable {
          if (keep->on_complete) keep->on_complete(id, std::move(result));
        });
      }
      handle = keep->take(id);
    }
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }

  void fail(DWORD code) {
    if (code != kClosed) report(error_of(code, where, tls_flags, limits));
  }

  void receive() {
    if (const DWORD error = step([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); })) {
      fail(error);
    }
  }

  void read_head() {
    DWORD status = 0;
    std::wstring raw;
    const DWORD error = step([&](HINTERNET h) {
      DWORD size = sizeof status;
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX) == FALSE) {
        return FALSE;
      }
      size = 0;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return TRUE;
      raw.assign(size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
        return FALSE;
      }
      raw.resize(size / sizeof(wchar_t));
      return TRUE;
    });
    if (error != 0) {
      fail(error);
      return;
    }
    response.status = static_cast<int>(status);
    response.headers = parse_headers(narrow(raw));
    read_more();
  }

  void read_more() {
    buffer.resize(kReadChunk);
    if (const DWORD error = step([this](HINTERNET h) {
          return WinHttpReadData(h, buffer.data(), kReadChunk, nullptr);
        })) {
      fail(error);
    }
  }

  void on_read(DWORD bytes) {
    if (bytes == 0) {
      report(std::move(response));
      return;
    }
    response.body.append(buffer.data(), bytes);
    read_more();
  }
};

HINTERNET Shared::take(std::uint64_t id) {
  auto it = open.find(id);
  if (it == open.end()) return nullptr;
  HINTERNET handle = std::exchange(it->second->request, nullptr);
  open.erase(it);
  return handle;
}

// Steps use the exchange's own handle, never `handle`: see Exchange::step.
void CALLBACK on_status(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD length) {
  // Handles without a context (the session, the connections) need nothing.
  auto* exchange = reinterpret_cast<Exchange*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (exchange == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      exchange->receive();
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->read_head();
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->on_read(length);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) exchange->tls_flags = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->fail(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last word on this request: nothing refers to the exchange now.
      delete exchange;  // NOLINT(cppcoreguidelines-owning-memory): owned by WinHTTP's context
      break;
    default:
      break;
  }
}

void set_option(HINTERNET handle, DWORD option, DWORD value) {
  // Options newer than the running WinHTTP are refused; the defaults then hold.
  WinHttpSetOption(handle, option, &value, sizeof value);
}

// A session that finds proxies as the user's settings say.
HINTERNET open_session() {
  // Windows 8.1 and later: the system's own handling of WPAD, PAC scripts and
  // static proxies, as the user set them up.
  HINTERNET session =
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session != nullptr) return session;
  // Older systems (and Wine): the user's static proxy from the Internet
  // settings, never for loopback; else WinHTTP's own machine-wide setting.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  std::wstring proxy;
  std::wstring bypass;
  if (WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE) {
    if (config.lpszProxy != nullptr) proxy = config.lpszProxy;
    if (config.lpszProxyBypass != nullptr) bypass = config.lpszProxyBypass;
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  if (proxy.empty()) {
    return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  bypass += bypass.empty() ? L"" : L";";
  bypass += L"localhost;127.*;[::1]";
  return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), bypass.c_str(),
                     WINHTTP_FLAG_ASYNC);
}

}  // namespace

// ---- The loop thread's side -----------------------------------------------

struct WinHttpTransport::Impl {
  struct Job {
    Prepared request;
    std::function<void(HttpResult)> done;
    Timer deadline;
    bool running = false;
  };
  struct Host {
    int running = 0;
    std::deque<std::uint64_t> waiting;
  };

  Loop& loop;
  Options options;
  HINTERNET session = nullptr;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, Job> jobs;
  std::unordered_map<std::string, Host> hosts;

  Impl(Loop& l, const Options& o) : loop(l), options(o) {
    session = open_session();
    if (session == nullptr) {
      throw std::runtime_error("cannot open a WinHTTP session (error " +
                               std::to_string(GetLastError()) + ")");
    }
    if (WinHttpSetStatusCallback(session, &on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      WinHttpCloseHandle(session);
      throw std::runtime_error("cannot watch WinHTTP requests (error " +
                               std::to_string(GetLastError()) + ")");
    }
    // TLS 1.2 and 1.3 where the system has 1.3, else 1.2.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) ==
        FALSE) {
      set_option(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    }
    set_option(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, kConnectionsPerHost);
    set_option(session, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, kConnectionsPerHost);
    // Compressed answers are unpacked, as libsoup does on Linux.
    set_option(session, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);
    set_option(session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    shared->loop = &loop;
    shared->on_complete = [this](std::uint64_t id, HttpResult result) {
      complete(id, std::move(result));
    };
  }

  ~Impl() {
    std::vector<HINTERNET> handles;
    {
      const std::lock_guard lock(shared->mutex);
      shared->loop = nullptr;
      while (!shared->open.empty()) handles.push_back(shared->take(shared->open.begin()->first));
    }
    // Outcomes already posted find no transport; cancelled requests report to
    // nobody, and WinHTTP frees each exchange as its handle closes.
    shared->on_complete = nullptr;
    for (HINTERNET handle : handles) WinHttpCloseHandle(handle);
    WinHttpCloseHandle(session);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void fail_soon(std::uint64_t id, TransportError error) {
    loop.post([shared = shared, id, error = std::move(error)] {
      if (shared->on_complete) shared->on_complete(id, error);
    });
  }

  void enqueue(std::uint64_t id) {
    Job& job = jobs.at(id);
    Host& host = hosts[job.request.host_key];
    host.waiting.push_back(id);
    if (options.overall > 0) {
      job.deadline = Timer(loop, options.overall, [this, id] { time_out(id); });
    }
    pump(job.request.host_key);
  }

  // Starts waiting requests of a host while it has a free connection.
  void pump(const std::string& key) {
    Host& host = hosts[key];
    while (host.running < kConnectionsPerHost && !host.waiting.empty()) {
      const std::uint64_t id = host.waiting.front();
      host.waiting.pop_front();
      ++host.running;
      jobs.at(id).running = true;
      launch(id);
    }
    if (host.running == 0 && host.waiting.empty()) hosts.erase(key);
  }

  void launch(std::uint64_t id) {
    Prepared& r = jobs.at(id).request;
    auto exchange = std::make_unique<Exchange>();
    exchange->shared = shared;
    exchange->id = id;
    exchange->where = r.where;
    exchange->limits = options;
    exchange->body = std::move(r.body);
    exchange->connect = WinHttpConnect(session, r.host.c_str(), r.port, 0);
    if (exchange->connect == nullptr) {
      fail_soon(id, error_of(GetLastError(), r.where, 0, options));
      return;
    }
    // Already encoded: WinHTTP must not encode the path again.
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (r.secure ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET request =
        WinHttpOpenRequest(exchange->connect, r.method.c_str(), r.path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) {
      fail_soon(id, error_of(GetLastError(), r.where, 0, options));
      return;
    }
    auto context = reinterpret_cast<DWORD_PTR>(exchange.get());
    const int connect_ms = static_cast<int>(std::clamp<Millis>(options.connect, 0, INT32_MAX));
    // The stall limit is WinHTTP's send and receive time-outs, each counted
    // from the last progress; none (0) waits as long as the peer keeps the
    // connection. The overall time-out, when set, is the loop's timer.
    const int stall_ms = static_cast<int>(std::clamp<Millis>(options.stall, 0, INT32_MAX));
    DWORD head_timeout = stall_ms > 0 ? static_cast<DWORD>(stall_ms) : INFINITE;
    const bool ready =
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) !=
            FALSE &&
        WinHttpSetTimeouts(request, connect_ms, connect_ms, stall_ms, stall_ms) != FALSE &&
        // Waiting for the answer's head has a time-out of its own (90 s).
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_timeout,
                         sizeof head_timeout) != FALSE &&
        (r.headers.empty() ||
         WinHttpAddRequestHeaders(request, r.headers.c_str(), static_cast<DWORD>(r.headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD) != FALSE);
    if (!ready) {
      const DWORD code = GetLastError();
      // This side frees the exchange: its closing must not.
      DWORD_PTR none = 0;
      WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);
      WinHttpCloseHandle(request);
      fail_soon(id, error_of(code, r.where, 0, options));
      return;
    }
    // A redirect is an answer for the caller; cookies are not ours to keep.
    set_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
               WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES);
    Exchange* owned = exchange.release();  // WinHTTP's from here: freed as the handle closes
    const auto size = static_cast<DWORD>(owned->body.size());
    void* body = owned->body.empty() ? WINHTTP_NO_REQUEST_DATA : owned->body.data();
    {
      const std::lock_guard lock(shared->mutex);
      owned->request = request;
      shared->open.emplace(id, owned);
    }
    // Steps may complete, and free the exchange, before this returns.
    if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, context) ==
        FALSE) {
      // No step runs for a request that was never sent: this side reports.
      owned->fail(GetLastError());
    }
  }

  void time_out(std::uint64_t id) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    if (it->second.running) {
      // The cancelled request still reports, to a job that is gone by then.
      HINTERNET handle = nullptr;
      {
        const std::lock_guard lock(shared->mutex);
        handle = shared->take(id);
      }
      if (handle != nullptr) WinHttpCloseHandle(handle);
    }
    complete(id, TransportError{"TimeoutError", "no answer from " + it->second.request.where +
                                                    " within " + span_text(options.overall)});
  }

  void complete(std::uint64_t id, HttpResult result) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;  // timed out before
    const std::string key = it->second.request.host_key;
    const bool was_running = it->second.running;
    auto done = std::move(it->second.done);
    jobs.erase(it);
    Host& host = hosts[key];
    if (was_running) {
      --host.running;
    } else {
      std::erase(host.waiting, id);
    }
    pump(key);
    done(std::move(result));
  }
};

WinHttpTransport::WinHttpTransport(Loop& loop) : WinHttpTransport(loop, kServiceTimeouts) {
}

WinHttpTransport::WinHttpTransport(Loop& loop, const Options& options)
    : impl_(std::make_unique<Impl>(loop, options)) {
}

WinHttpTransport::~WinHttpTransport() = default;

void WinHttpTransport::start(const HttpRequest& request, std::function<void(HttpResult)> done) {
  const std::uint64_t id = impl_->next_id++;
  auto prepared = prepare(request);
  if (auto* problem = std::get_if<std::string>(&prepared)) {
    impl_->jobs.emplace(id, Impl::Job{{}, std::move(done), {}, false});
    // Answered from the loop like any other outcome, never from inside start().
    impl_->fail_soon(id, TransportError{"NetworkError", std::move(*problem)});
    return;
  }
  impl_->jobs.emplace(
      id, Impl::Job{std::move(std::get<Prepared>(prepared)), std::move(done), {}, false});
  impl_->enqueue(id);
}

Task<HttpResult> WinHttpTransport::send(HttpRequest request) {
  StartAwaitable<WinHttpTransport> pending{this, std::move(request), std::nullopt};
  co_return co_await pending;
}

}  // namespace tallyden
