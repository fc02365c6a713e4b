// The sign-in session record: as stored on the machine, and as the sign-in
// service answers a password or refresh grant. A record or an answer of any
// shape is either a session with its tokens or no session, never a crash; a
// session the client keeps always reads back as a session.
//
// Input: byte 0 picks what the rest is (a stored record, a token answer, an
// error answer), byte 1 the status of the service's answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/log.h"
#include "service/auth_error.h"
#include "service/auth_session.h"
#include "service/test_support.h"
#include "service_world.h"

namespace {

using namespace tallyden;

constexpr std::array<int, 10> kStatuses = {200, 201, 400, 401, 403, 404, 422, 429, 500, 503};

Task<void> settle(AuthClient* auth, unsigned mode, std::shared_ptr<bool> done) {
  if (mode == 1) co_await auth->signInWithPassword("demo@example.test", "secret");
  const SessionResult session = co_await auth->getSession();
  if (session.session && !AuthSession::isSession(session.session->json())) __builtin_trap();
  co_await auth->getUser();
  if (mode == 2) co_await auth->signOut();
  *done = true;
}

void check_record(std::string_view text, Millis now) {
  if (const auto session = AuthSession::fromStoredText(text)) {
    // What is kept is stored again as text, and must read back the same.
    const auto again = AuthSession::fromStoredText(session->text());
    if (!again || again->text() != session->text()) __builtin_trap();
    (void)session->accessToken();
    (void)session->refreshToken();
    (void)session->expiresAt();
    (void)session->userId();
  }
  if (auto body = parseJson(text)) {
    if (const auto session = AuthSession::fromTokenResponse(std::move(*body), now)) {
      if (!AuthSession::isSession(session->json())) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ScopedLogCapture quiet;
  const unsigned mode = data[0] % 3;
  const int status = kStatuses[data[1] % kStatuses.size()];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  fuzzing::ServiceWorld h;
  check_record(text, h.loop.now());
  HttpResponse response;
  response.status = status;
  response.body = text;
  (void)classifyAuthFailure(HttpResult(response));

  // Mode 0: the text is the stored record, and the service answers a refresh
  // with a good session. Modes 1 and 2: a good stored session (about to
  // expire, so it is refreshed) and every answer of the service is the text.
  if (mode == 0) {
    h.store(text);
    h.http.set_handler([&](const HttpRequest&) -> std::optional<HttpResult> {
      return testing::tokenResponse(h.loop.now(), "access-2", "refresh-2");
    });
  } else {
    h.store(testing::sessionText(h.loop.now() / 1000 + 5));
    h.http.set_handler([&](const HttpRequest&) -> std::optional<HttpResult> { return response; });
  }
  h.start();
  auto done = std::make_shared<bool>(false);
  spawn(settle(&h.client->auth(), mode, done), "fuzzed sign-in");
  // Retries of a failing refresh, user lookup and sign-out each take up to
  // half a minute of the loop's time.
  for (int round = 0; round < 100 && !*done; ++round) h.loop.advance(5000);
  if (!*done) __builtin_trap();
  // The record left in storage is a session or nothing.
  if (const auto stored = h.storage.getItem(testing::kStorageKey)) {
    if (!AuthSession::fromStoredText(*stored)) __builtin_trap();
  }
  return 0;
}
