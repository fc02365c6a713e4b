/*
 * Checks the request side and the answer side of the REST client separately, then together. The
 * first tests cover the configuration and text encoding on their own. The fixture tests compare
 * built requests member by member and feed hand-made answers to interpret(), so they need no
 * traffic. The last one sends through the harness to see which token is used.
 */
#include "service/rest_query.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "service/test_support.h"

namespace tallyden {
namespace {

using testing::Harness;
using testing::header;
using testing::json;
using testing::kKey;

TEST(ServiceConfigTest, AcceptsHttpUrlsAndDerivesNames) {
  struct Case {
    const char* url;
    const char* base;
    const char* ref;
  };
  for (const Case& c :
       {Case{"https://abcd.example.co", "https://abcd.example.co/", "abcd"},
        Case{"HTTPS://Abcd.Example.co/", "https://abcd.example.co/", "abcd"},
        Case{"http://127.0.0.1:54321", "http://127.0.0.1:54321/", "127"},
        Case{"http://localhost:8000/base", "http://localhost:8000/base/", "localhost"}}) {
    const ServiceConfig config = ServiceConfig::make(c.url, kKey);
    EXPECT_EQ(config.baseUrl, c.base) << c.url;
    EXPECT_EQ(config.projectRef, c.ref) << c.url;
  }
  const ServiceConfig config = ServiceConfig::make("https://abcd.example.co", kKey);
  // The base ends in a slash, so these also show that joining a path doesn't produce two.
  EXPECT_EQ(config.restUrl(), "https://abcd.example.co/rest/v1");
  EXPECT_EQ(config.authUrl(), "https://abcd.example.co/auth/v1");
  EXPECT_EQ(config.storageKey(), "sb-abcd-auth-token");
  EXPECT_EQ(config.lockName(), "lock:sb-abcd-auth-token");
}

// The URLs fail in turn for being empty, lacking a scheme, using ftp, lacking a host, a space in
// the host, a port with a letter and a query string. The keys are empty, too short, wrongly
// prefixed or broken by a space.
TEST(ServiceConfigTest, RejectsMalformedConstants) {
  for (const char* url : {"", "abcd.example.co", "ftp://abcd.example.co", "https://",
                          "https://exa mple.co", "https://a.co:80x", "https://a.co/?x=1"}) {
    // The cast discards the result, as only the exception matters.
    EXPECT_THROW(static_cast<void>(ServiceConfig::make(url, kKey)), std::invalid_argument) << url;
  }
  for (const char* key : {"", "sb_publishable_short", "sb_ascske_McPgQwRnWtSlFyGcDlVvGcXoId9353471",
                          "sb_publishable_AbCdEfGhIjKlMnOpQrStUvWxYz01 34"}) {
    EXPECT_THROW(static_cast<void>(ServiceConfig::make("https://a.co", key)), std::invalid_argument)
        << key;
  }
}

TEST(WireTest, FormEncodingAndSelectStripping) {
  // Form encoding writes a space as a plus sign and keeps the star, hyphen, dot and underscore,
  // but escapes the tilde. The accented letter becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(formEncode("id,name(x) *-._~ é"), "id%2Cname%28x%29+*-._%7E+%C3%A9");
  EXPECT_EQ(stripSelectWhitespace("id, name,\tclients(id, name)"), "id,name,clients(id,name)");
  // The space inside the double quotes belongs to a column name and must survive.
  EXPECT_EQ(stripSelectWhitespace(R"(id, "full name", x)"), R"(id,"full name",x)");
}

// Each test gets its own Harness, started before the body runs.
class RestQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  Harness h;
};

TEST_F(RestQueryTest, ReadCarriesParametersInOrderAndReadHeaders) {
  RestQuery query = h.client->from("time_entries");
  // start_time appears twice on purpose: both bounds must reach the URL, so the second filter must
  // not overwrite the first.
  query.select("id, name, clients(id, name)")
      .eq("user_id", "u 1")
      .gte("start_time", "2026-03-02T00:00:00.000Z")
      .lte("start_time", "2026-03-08T23:59:59.999Z")
      .orFilter("end_time.gte.a,end_time.is.null")
      .order("start_time", false)
      .limit(1);
  // Building the request directly with a fixed token avoids the session lookup that send() makes.
  const HttpRequest r = query.request("tok");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url,
            "http://svc.test/rest/v1/time_entries?select=id%2Cname%2Cclients%28id%2Cname%29"
            "&user_id=eq.u+1&start_time=gte.2026-03-02T00%3A00%3A00.000Z"
            "&start_time=lte.2026-03-08T23%3A59%3A59.999Z"
            "&or=%28end_time.gte.a%2Cend_time.is.null%29&order=start_time.desc&limit=1");
  const HttpHeaders expected = {{"apikey", kKey},
                                {"Authorization", "Bearer tok"},
                                {"X-Client-Info", clientInfo()},
                                {"Accept-Profile", "public"}};
  // Comparing the whole list also proves that a read sends no Content-Type, Prefer or Accept.
  EXPECT_EQ(r.headers, expected);
  EXPECT_EQ(r.body, "");
}

TEST_F(RestQueryTest, MutationsCarryBodiesAndWriteHeaders) {
  // The members are deliberately out of alphabetical order and one is null: the body must keep
  // their order and send the null instead of dropping it.
  Json body = Json::object();
  body["b"] = 1;
  body["a"] = nullptr;
  body["c"] = "x";
  RestQuery insert = h.client->from("projects");
  insert.insert(body).select("id, name").single();
  HttpRequest r = insert.request("tok");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://svc.test/rest/v1/projects?select=id%2Cname");
  EXPECT_EQ(r.body, R"({"b":1,"a":null,"c":"x"})");
  EXPECT_EQ(header(r, "Content-Profile"), "public");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  EXPECT_EQ(header(r, "Prefer"), "return=representation");
  EXPECT_EQ(header(r, "Accept"), "application/vnd.pgrst.object+json");
  // An empty string from header() stands for an absent header.
  EXPECT_EQ(header(r, "Accept-Profile"), "");

  RestQuery patch = h.client->from("time_entries");
  patch.update(body).eq("id", "7");
  r = patch.request("tok");
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.url, "http://svc.test/rest/v1/time_entries?id=eq.7");
  // Without select() the query doesn't ask for the changed rows.
  EXPECT_EQ(header(r, "Prefer"), "");

  RestQuery remove = h.client->from("time_entries");
  remove.remove().eq("id", "7");
  r = remove.request("tok");
  EXPECT_EQ(r.method, "DELETE");
  // A DELETE has no body but still carries the write headers.
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(header(r, "Content-Profile"), "public");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
}

// Each row of the table pairs an answer with the result expected from it. The status may differ
// from the one received: two rows under maybeSingle turn 200 into 406, an array with 404 becomes
// 200 and an empty 404 becomes 204.
TEST_F(RestQueryTest, AnswersBecomeResults) {
  struct Case {
    const char* name;
    bool maybeSingle;
    HttpResult answer;
    int status;
    std::optional<std::string> data;  // JSON text
    std::optional<std::string> code;  // error code when an error is expected
    std::string message;
  };
  const std::vector<Case> cases = {
      {"rows", false, json(200, R"([{"id":1}])"), 200, R"([{"id":1}])", {}, ""},
      {"empty body", false, HttpResponse{201, {}, ""}, 201, {}, {}, ""},
      {"one row", true, json(200, R"([{"id":1}])"), 200, R"({"id":1})", {}, ""},
      {"no row", true, json(200, "[]"), 200, {}, {}, ""},
      {"two rows",
       true,
       json(200, R"([{"id":1},{"id":2}])"),
       406,
       {},
       "PGRST116",
       "JSON object requested, multiple (or no) rows returned"},
      {"404 array", false, json(404, "[]"), 200, "[]", {}, ""},
      {"404 empty", false, HttpResponse{404, {}, ""}, 204, {}, {}, ""},
      {"error object",
       false,
       json(400, R"({"code":"22P02","details":"d","hint":null,"message":"bad uuid"})"),
       400,
       {},
       "22P02",
       "bad uuid"},
      {"error text", false, HttpResponse{500, {}, "upstream broke"}, 500, {}, "", "upstream broke"},
      {"no answer",
       false,
       TransportError{"TypeError", "connection refused"},
       0,
       {},
       "",
       "TypeError: connection refused"},
  };
  for (const Case& c : cases) {
    RestQuery query = h.client->from("t");
    query.select();
    if (c.maybeSingle) query.maybeSingle();
    const RestResult result = query.interpret(c.answer);
    EXPECT_EQ(result.status, c.status) << c.name;
    // Data is compared as JSON text, with nullopt for no data, so an empty array and a missing
    // result stay distinct.
    EXPECT_EQ(result.data ? std::optional<std::string>(result.data->dump()) : std::nullopt, c.data)
        << c.name;
    // An unset code expects success, while an empty one expects an error without a code. ASSERT
    // leaves the test on a mismatch, before result.error is dereferenced below.
    ASSERT_EQ(result.error.has_value(), c.code.has_value()) << c.name;
    if (c.code) {
      EXPECT_EQ(result.error->code, *c.code) << c.name;
      EXPECT_EQ(result.error->message, c.message) << c.name;
    }
  }
  RestQuery query = h.client->from("t");
  query.select().maybeSingle();
  // Rows are counted whatever they contain, so three empty objects are reported as 3 rows.
  EXPECT_EQ(query.interpret(json(200, R"([{},{},{}])")).error->details,
            "Results contain 3 rows, application/vnd.pgrst.object+json requires 1 row");
}

TEST_F(RestQueryTest, SendUsesPublishableKeyWhenSignedOutAndTheSessionTokenWhenIn) {
  // Both sends get the same empty answer, so only the request headers can differ.
  h.http.always(json(200, "[]"));
  RestQuery query = h.client->from("clients");
  query.select("id");
  const RestResult out = testing::run(h, query.send());
  EXPECT_TRUE(out.ok());
  // With no session stored, the publishable key itself serves as the bearer token.
  EXPECT_EQ(header(h.http.requests().back(), "Authorization"), std::string("Bearer ") + kKey);

  // The loop's clock is in milliseconds and expires_at in seconds, hence the division; 3600 puts
  // the expiry an hour ahead. The same query object is then sent again.
  h.store(testing::sessionText(h.loop.now() / 1000 + 3600, "the-access-token"));
  const RestResult in = testing::run(h, query.send());
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(header(h.http.requests().back(), "Authorization"), "Bearer the-access-token");
  EXPECT_EQ(h.http.requests().size(), 2U);  // no auth request: the token is fresh
}

}  // namespace
}  // namespace tallyden
