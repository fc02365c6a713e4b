/*
 * Builds canned service answers and drives a ServiceClient on a virtual loop with a fake
 * transport. A test fills storage and scripts the transport, calls Harness::start() to create the
 * client, then uses the free start() or run() to carry tasks on the loop. The Harness destructor
 * aborts requests and runs down timers before it destroys the client. The remaining helpers pick
 * out and decode recorded requests for comparison.
 */
#include "service/test_support.h"

#include <stdexcept>

namespace tallyden::testing {

std::string sessionText(std::int64_t expiresAt, const std::string& access,
                        const std::string& refresh) {
  Json session = Json::object();
  session["access_token"] = access;
  session["token_type"] = "bearer";
  // Fixed whatever expiresAt is; only expires_at below follows the argument.
  session["expires_in"] = 3600;
  session["expires_at"] = expiresAt;
  session["refresh_token"] = refresh;
  session["user"] = {{"id", kUserId}, {"email", "demo@example.test"}};
  return session.dump();
}

HttpResponse json(int status, const std::string& body) {
  return HttpResponse{status, {{"Content-Type", "application/json"}}, body};
}

HttpResponse tokenResponse(Millis now, const std::string& access, const std::string& refresh,
                           std::int64_t expiresIn) {
  Json body = Json::object();
  body["access_token"] = access;
  body["token_type"] = "bearer";
  body["expires_in"] = expiresIn;
  // Milliseconds become seconds before the sum: now 10000 with expiresIn 3600 gives 3610.
  body["expires_at"] = now / 1000 + expiresIn;
  body["refresh_token"] = refresh;
  body["user"] = {{"id", kUserId}, {"email", "demo@example.test"}};
  return json(200, body.dump());
}

HttpResponse authErrorResponse(int status, const std::string& code, const std::string& message) {
  Json body = Json::object();
  body["code"] = code;
  body["message"] = message;
  HttpResponse response = json(status, body.dump());
  response.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
  return response;
}

Harness::Harness(Millis start) : loop(start) {
}

Harness::~Harness() {
  // Nothing may stay suspended inside the client when it goes: stop the ticks,
  // then fail whatever is still asked and let pending back-offs run out.
  if (client) client->setVisible(false);
  http.set_handler([](const HttpRequest&) -> std::optional<HttpResult> {
    return TransportError{"AbortError", "test ended"};
  });
  // An aborted request may schedule a retry, so each round aborts first and then moves on a
  // second. The bound keeps a timer that re-arms itself from holding the test for ever.
  for (int round = 0; round < 200; ++round) {
    settle();
    if (loop.timer_count() == 0) break;
    loop.advance(1000);
  }
  client.reset();
}

void Harness::start(bool visible) {
  client = std::make_unique<ServiceClient>(ServiceConfig::make(kBaseUrl, kKey), loop, http, storage,
                                           folder.path(), ServiceClient::Options{visible, keyring});
  loop.run_pending();
}

std::vector<HttpRequest> Harness::requestsTo(const std::string& part) const {
  std::vector<HttpRequest> out;
  for (const auto& request : http.requests()) {
    if (request.url.find(part) != std::string::npos) out.push_back(request);
  }
  return out;
}

void Harness::settle() {
  loop.run_pending();
  // Resumed tasks may send new requests, so this goes round until none is pending, at most 100
  // times.
  for (int round = 0; round < 100 && !http.pending().empty(); ++round) {
    while (http.reply_next(TransportError{"AbortError", "test ended"})) {
    }
    loop.run_pending();
  }
}

// An exception from the task skips the assignment, so a set flag means success, not just an end.
Task<void> setFlag(Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

std::shared_ptr<bool> start(Task<void> task) {
  auto done = std::make_shared<bool>(false);
  spawn(setFlag(std::move(task), done), "test task");
  return done;
}

namespace {
// Gives a void task a value, so the void run() can reuse the template.
Task<bool> finished(Task<void> task) {
  co_await std::move(task);
  co_return true;
}
}  // namespace

void run(Harness& h, Task<void> task, Millis limit) {
  static_cast<void>(run(h, finished(std::move(task)), limit));
}

std::string header(const HttpRequest& request, const std::string& name) {
  return find_header(request.headers, name).value_or("");
}

}  // namespace tallyden::testing

namespace tallyden::testing {

std::string decoded(const HttpRequest& request) {
  std::string out = request.method + " ";
  const std::string& url = request.url;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '+') {
      out += ' ';
    } else if (url[i] == '%' && i + 2 < url.size()) {
      // Two hex digits become one byte: "a%2Cb+c" gives "a,b c". A '%' with fewer than two
      // characters after it is copied as it stands.
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

}  // namespace tallyden::testing
