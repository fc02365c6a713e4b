/*
 * Serves HTTP over a loopback Winsock socket. The constructor binds, listens and starts the accept
 * thread, which gives each client its own thread; that thread parses one request, calls the
 * handler, writes the answer and closes the socket. The handler can therefore run on several
 * threads at once. The destructor ends the accept thread first and then joins the connection
 * threads, so the handler and the members outlive their users.
 */
#include "runtime/test_http_server_windows.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tallyden {
namespace {

// Checked before each recv, so the buffer can pass this limit by up to one 16 KiB chunk before the
// request is refused.
constexpr std::size_t kMaxHead = std::size_t{64} * 1024;

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. The casts
// are needed because std::tolower is undefined for negative char values other than EOF.
bool same_ascii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Returns a view into the caller's text, empty when it is all blanks. For " a b " first is 1 and
// last is 3, so three characters, "a b", remain.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// send() may take only part of the data, so the rest is offered again. Capping a call at 1 MiB
// keeps the size within int. Empty data counts as sent.
bool send_all(SOCKET socket, std::string_view data) {
  while (!data.empty()) {
    const int sent = send(socket, data.data(),
                          static_cast<int>(std::min<std::size_t>(data.size(), 1U << 20U)), 0);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one request; false when the peer sent none or a broken one.
bool read_request(SOCKET socket, TestHttpRequest& out) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char chunk[16 * 1024];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const int got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  // A view into data, which must stay unchanged until the headers have been copied out.
  std::string_view head(data.data(), head_end);
  // The blank line's CRLFs are cut off with the head, so the last line has no "\r\n" and find()
  // gives npos; min() turns that into the end of the text.
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.rfind(' ');
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" they are at 3 and
  // 6, which gives the two characters "/a". With a single space both positions are equal and the
  // request is refused.
  if (first_space == std::string_view::npos || second_space <= first_space) return false;
  out.method = request_line.substr(0, first_space);
  out.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  head.remove_prefix(std::min(line_end + 2, head.size()));
  while (!head.empty()) {
    const std::size_t end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(std::min(end + 2, head.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    out.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  std::size_t length = 0;
  const std::string stated = out.header("Content-Length");
  if (!stated.empty()) length = std::stoul(stated);
  // The recv that completed the head may already have brought part of the body.
  out.body = data.substr(head_end + 4);
  while (out.body.size() < length) {
    const int got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    out.body.append(chunk, static_cast<std::size_t>(got));
  }
  // The body is at least this long by now, so this only drops bytes beyond the stated length, or
  // all of them when no length was stated.
  out.body.resize(length);
  return true;
}

}  // namespace

std::vector<std::string> TestHttpRequest::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (same_ascii(key, name)) out.push_back(value);
  }
  return out;
}

// A missing header and one with an empty value look the same here; all() tells them apart.
std::string TestHttpRequest::header(std::string_view name) const {
  auto values = all(name);
  return values.empty() ? std::string() : values.front();
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // In and out: getsockname() reads the buffer size from it. The port in address is left 0, so
  // bind() picks a free one and getsockname() writes it back for port_.
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    if (listener != INVALID_SOCKET) closesocket(listener);
    WSACleanup();
    throw std::runtime_error("the test server could not listen");
  }
  listener_ = listener;
  port_ = ntohs(address.sin_port);
  // Started last, as the new thread uses listener_ at once. Clients that connect before it reaches
  // accept() wait in the listen queue.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  // Must come before closesocket(): accept_loop() takes a failed accept() as the end only when
  // this flag is set, and otherwise tries again.
  stopping_ = true;
  closesocket(static_cast<SOCKET>(listener_));  // ends the accept() below
  acceptor_.join();
  // With the acceptor joined, no thread can be added any more, so this swap gets the complete
  // list.
  std::vector<std::thread> connections;
  {
    const std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  WSACleanup();
}

void TestHttpServer::accept_loop() {
  while (!stopping_) {
    const SOCKET client = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      if (stopping_) return;
      continue;
    }
    const std::lock_guard lock(mutex_);
    // Finished threads stay in the list too, until the destructor joins them.
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void TestHttpServer::serve(std::uintptr_t client) {
  const auto socket = static_cast<SOCKET>(client);
  TestHttpRequest request;
  TestHttpResponse response;
  if (read_request(socket, request)) {
    response = handler_(request);
  } else {
    response = {400, {}, "bad request"};
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(reason(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers)
    head.append(name).append(": ").append(value).append("\r\n");
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  // A HEAD answer still states the length of the body it leaves out.
  if (send_all(socket, head) && request.method != "HEAD") send_all(socket, response.body);
  shutdown(socket, SD_SEND);
  closesocket(socket);
}

}  // namespace tallyden
