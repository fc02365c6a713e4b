// The database REST interface against a real service: the queries and
// changes the program makes, error shapes, row-level security, injection
// attempts and concurrent sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crypto.h"
#include "service_fixture.h"

namespace tallyden::localservice::testing {
namespace {

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

// Embeds two levels: each entry carries its project, and the project its client.
const std::string kEntrySelect = "*,projects(name,rate,color,clients(name))";
// Seven top-level members, counting the embedded client as one; the size check in the first test
// depends on this number.
const std::string kProjectSelect = "id,name,rate,color,billable,client_id,clients(id,name)";
// Asks for one bare JSON object in place of an array. Any row count other than one is then an
// error, 406 with PGRST116.
const char* const kObject = "application/vnd.pgrst.object+json";

// One caller of the REST interface. The token is its whole state, so a test can try any token with
// a temporary such as Rest{token}, and each call takes its own client.
struct Rest {
  std::string token;

  // PostgREST reads the schema from Accept-Profile on reads and from Content-Profile on writes, so
  // `read` must match the HTTP method.
  [[nodiscard]] httplib::Headers headers(bool read, bool object = false,
                                         bool representation = false) const {
    auto h = rest_headers(token);
    h.emplace(read ? "Accept-Profile" : "Content-Profile", "public");
    if (object) h.emplace("Accept", kObject);
    if (representation) h.emplace("Prefer", "return=representation");
    return h;
  }
  // With `object` set the body is the row itself; otherwise it is an array, empty when nothing
  // matches.
  [[nodiscard]] httplib::Result get(const std::string& table, const Params& params,
                                    bool object = false) const {
    auto client = service().client();
    return client.Get(with_query("/rest/v1/" + table, params), headers(true, object));
  }
  // Non-empty params double as the request to get the new row back: a `select` is of use only with
  // a returned row. Without params a successful insert answers 201 and an empty body.
  [[nodiscard]] httplib::Result post(const std::string& table, const json& body,
                                     const Params& params = {}, bool object = false) const {
    auto client = service().client();
    return client.Post(with_query("/rest/v1/" + table, params),
                       headers(false, object, !params.empty()), body.dump(), "application/json");
  }
  // Never asks for the changed rows, so success is a 204 without a body. `object` still matters
  // here: it makes the service refuse a change that doesn't hit exactly one row.
  [[nodiscard]] httplib::Result patch(const std::string& table, const Params& params,
                                      const json& body, bool object = false) const {
    auto client = service().client();
    return client.Patch(with_query("/rest/v1/" + table, params), headers(false, object),
                        body.dump(), "application/json");
  }
  [[nodiscard]] httplib::Result del(const std::string& table, const Params& params) const {
    auto client = service().client();
    return client.Delete(with_query("/rest/v1/" + table, params), headers(false));
  }
};

// Uses EXPECT because ASSERT needs a function that returns void. A failed request gives JSON null,
// and text that doesn't parse gives a discarded value instead of an exception.
json body_of(const httplib::Result& res) {
  EXPECT_TRUE(res);
  if (!res) return nullptr;
  return json::parse(res->body, nullptr, false);
}

// Checks the full error shape, not just the status. A failed ASSERT leaves this helper only; the
// calling test carries on.
void expect_error(const httplib::Result& res, int status, const std::string& code) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, status) << res->body;
  const auto body = json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << res->body;
  EXPECT_EQ(body.value("code", ""), code) << res->body;
  // Only presence counts here: details and hint may be null but must not be left out.
  for (const char* member : {"message", "details", "hint"}) {
    EXPECT_TRUE(body.contains(member)) << member << " in " << res->body;
  }
}

// Signs both accounts in once and shares the sessions among all tests of the suite. The tests also
// share one database, and several of them count seeded rows, such as the demo account's six active
// projects, so a test that adds rows has to delete them again.
class RestTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, which is why the sessions are static pointers: they
  // can't be built earlier, as signing in needs the running service.
  static void SetUpTestSuite() {
    demo_ = new Session(service().sign_in(service().demo));
    other_ = new Session(service().sign_in(service().other));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete other_;
  }
  static Rest demo() { return {demo_->access_token}; }
  static Rest other() { return {other_->access_token}; }
  // The empty token stands for a caller who isn't signed in; the tests expect it to see no rows
  // and to get 401 where an account gets 403.
  static Rest anon() { return {""}; }
  static const std::string& demo_id() { return demo_->user_id; }
  static const std::string& other_id() { return other_->user_id; }

  // The id of one of the demo account's projects.
  static std::string project(const std::string& name) {
    // A single-object request, so a name that matches no project or several returns an error
    // object. That has no id, and the result is then an empty string, which callers can assert on.
    auto res = demo().get("projects", {{"select", "id"}, {"name", "eq." + name}}, true);
    return body_of(res).value("id", "");
  }

 private:
  static inline Session* demo_ = nullptr;
  static inline Session* other_ = nullptr;
};

TEST_F(RestTest, ProjectsAndClientsAsTheProgramReadsThem) {
  const auto projects = body_of(demo().get(
      "projects",
      {{"select", kProjectSelect}, {"status", "eq.active"}, {"order", "created_at.desc"}}));
  ASSERT_TRUE(projects.is_array());
  // ASSERT, not EXPECT, because the lines below index into the array.
  ASSERT_EQ(projects.size(), 6U);
  // Newest first, so index 0 is the project created last. It has no client, which covers the case
  // where both the key and the embedded object are null.
  EXPECT_EQ(projects[0]["name"], "Internal admin");
  EXPECT_TRUE(projects[0]["clients"].is_null());
  EXPECT_TRUE(projects[0]["client_id"].is_null());
  for (const auto& p : projects) {
    EXPECT_EQ(p.size(), 7U) << p;
    // Without a client the embedded value is null, and indexing into a constant null would throw.
    if (!p["client_id"].is_null()) {
      EXPECT_EQ(p["clients"]["id"], p["client_id"]);
    }
  }

  const auto clients = body_of(demo().get(
      "clients", {{"select", "id,name"}, {"status", "eq.active"}, {"order", "name.asc"}}));
  ASSERT_EQ(clients.size(), 3U);
  EXPECT_EQ(clients[0]["name"], "Harbor & Pine");
  EXPECT_EQ(clients[2]["name"], "Northwind Studio");

  // Keeps the whole response, not just its body, because the status and content type are checked
  // as well.
  const auto rate =
      demo().get("profiles", {{"select", "default_rate"}, {"id", "eq." + demo_id()}}, true);
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->status, 200);
  // The answer must name the single-object media type that was asked for, not plain
  // application/json.
  EXPECT_EQ(rate->get_header_value("Content-Type"), std::string(kObject) + "; charset=utf-8");
  EXPECT_EQ(body_of(rate)["default_rate"].get<double>(), 85.0);
}

TEST_F(RestTest, DayQueryWithEmbeddingAndLogicTree) {
  // A wide window: every entry that started before now and ended after a
  // week ago, or still runs.
  const auto entries = body_of(demo().get(
      "time_entries", {{"select", kEntrySelect},
                       {"user_id", "eq." + demo_id()},
                       {"start_time", "lte.2999-01-01T00:00:00.000Z"},
                       {"or", "(end_time.gte.2000-01-01T00:00:00.000Z,end_time.is.null)"},
                       {"order", "start_time.desc"}}));
  ASSERT_TRUE(entries.is_array());
  ASSERT_GE(entries.size(), 3U);
  EXPECT_TRUE(entries[0]["end_time"].is_null());  // the running entry starts last
  EXPECT_TRUE(entries[0]["duration_seconds"].is_null());
  // Compares the timestamps as text, which follows time order because they share one format and
  // offset. Equal starts are allowed.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_GE(entries[i - 1]["start_time"].get<std::string>(),
              entries[i]["start_time"].get<std::string>());
    EXPECT_TRUE(entries[i]["projects"].is_object());
    EXPECT_TRUE(entries[i]["projects"].contains("clients"));
  }
  // The limit hides any second running entry; the nested query at the end of this test has no
  // limit and shows that there is just one.
  const auto running = body_of(demo().get("time_entries", {{"select", kEntrySelect},
                                                           {"user_id", "eq." + demo_id()},
                                                           {"end_time", "is.null"},
                                                           {"order", "start_time.desc"},
                                                           {"limit", "1"}}));
  ASSERT_EQ(running.size(), 1U);
  EXPECT_EQ(running[0]["projects"]["clients"]["name"], "Northwind Studio");
  // PostgreSQL puts nulls first in descending order, so without the not.is.null filter the running
  // entry would take the single place.
  const auto stopped = body_of(demo().get("time_entries", {{"select", "end_time"},
                                                           {"end_time", "not.is.null"},
                                                           {"order", "end_time.desc"},
                                                           {"limit", "1"}}));
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_FALSE(stopped[0]["end_time"].is_null());

  // Two filters on one column narrow the week; a nested tree works too.
  const auto week =
      body_of(demo().get("time_entries", {{"select", "duration_seconds,projects(rate)"},
                                          {"start_time", "gte.2000-01-01T00:00:00.000Z"},
                                          {"start_time", "lte.2000-01-08T00:00:00.000Z"}}));
  EXPECT_EQ(week, json::array());
  // The inner `and` can't hold, as no duration is both at least 0 and at most -1. Only the is.null
  // branch can match, which leaves the one running entry.
  const auto nested = body_of(demo().get(
      "time_entries",
      {{"select", "id"},
       {"or", "(end_time.is.null,and(duration_seconds.gte.0,duration_seconds.lte.-1))"}}));
  EXPECT_EQ(nested.size(), 1U);
}

TEST_F(RestTest, InsertUpdateDeleteAsTheProgramDoes) {
  const std::string web = project("Website redesign");
  ASSERT_FALSE(web.empty());
  // The select parameter asks for the new row back, and the last argument makes it a bare object,
  // so the checks below read its members directly.
  auto created = demo().post("time_entries",
                             {{"user_id", demo_id()},
                              {"project_id", web},
                              {"description", "Website redesign"},
                              {"start_time", "2030-01-02T08:00:00.000Z"},
                              {"billable", true}},
                             {{"select", kEntrySelect}}, true);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const auto entry = body_of(created);
  ASSERT_TRUE(entry.is_object());
  // No end time was sent, so the entry counts as running and has no duration.
  EXPECT_TRUE(entry["duration_seconds"].is_null());
  EXPECT_EQ(entry["projects"]["name"], "Website redesign");
  const std::string id = entry["id"];

  // 08:00 to 09:30 is 90 minutes, hence 5400 seconds. The duration is sent along with the end
  // time, not left to the service.
  auto patched =
      demo().patch("time_entries", {{"id", "eq." + id}},
                   {{"end_time", "2030-01-02T09:30:00.000Z"}, {"duration_seconds", 5400}});
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 204);
  EXPECT_TRUE(patched->body.empty());
  // The patch returned no row, so a second request is needed to see what was stored.
  const auto read = body_of(demo().get(
      "time_entries", {{"select", "end_time,duration_seconds"}, {"id", "eq." + id}}, true));
  EXPECT_EQ(read["duration_seconds"], 5400);
  // The same instant as the one sent, in the service's own form: +00:00 in place of Z, and no zero
  // milliseconds.
  EXPECT_EQ(read["end_time"], "2030-01-02T09:30:00+00:00");

  // Sent without params, so no row comes back and the body must be empty in spite of the 201.
  auto plain = demo().post("time_entries", {{"user_id", demo_id()},
                                            {"project_id", web},
                                            {"start_time", "2030-01-03T09:00:00.000Z"},
                                            {"end_time", "2030-01-03T10:00:00.000Z"},
                                            {"duration_seconds", 3600},
                                            {"billable", true}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 201);
  EXPECT_TRUE(plain->body.empty());

  // Sends the optional fields as explicit nulls, which must be accepted just like values.
  auto project_res = demo().post("projects",
                                 {{"user_id", demo_id()},
                                  {"name", "New thing"},
                                  {"client_id", nullptr},
                                  {"billable", true},
                                  {"rate", 70},
                                  {"budget_hours", nullptr},
                                  {"due_date", nullptr},
                                  {"priority", "P3"},
                                  {"progress", "Planning"},
                                  {"color", "#735b85"},
                                  {"notes", nullptr},
                                  {"status", "active"}},
                                 {{"select", kProjectSelect}}, true);
  ASSERT_TRUE(project_res);
  EXPECT_EQ(project_res->status, 201) << project_res->body;
  EXPECT_TRUE(body_of(project_res)["clients"].is_null());

  // One filter removes both entries made above, those of 2 and 3 January 2030.
  auto removed = demo().del("time_entries", {{"start_time", "gte.2030-01-01T00:00:00.000Z"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  EXPECT_EQ(body_of(demo().get("time_entries", {{"start_time", "gte.2030-01-01T00:00:00.000Z"}})),
            json::array());
  // Takes the extra active project away again; left in place it would make seven, and other tests
  // expect six.
  EXPECT_EQ(demo().del("projects", {{"name", "eq.New thing"}})->status, 204);
}

TEST_F(RestTest, SingleObjectRequestsNeedExactlyOneRow) {
  // Zero rows and several rows give the same status and code; only the zero case has its details
  // text checked.
  auto none = demo().get("projects", {{"select", "id"}, {"name", "eq.nothing"}}, true);
  expect_error(none, 406, "PGRST116");
  EXPECT_EQ(body_of(none)["details"], "The result contains 0 rows");
  auto many = demo().get("projects", {{"select", "id"}}, true);
  expect_error(many, 406, "PGRST116");

  // A single-object change of two rows is refused and undone.
  auto patch = demo().patch("projects", {{"status", "eq.active"}}, {{"notes", "changed"}}, true);
  expect_error(patch, 406, "PGRST116");
  // Reading the notes back proves the undo: the status alone would not show whether the two-row
  // change had been kept.
  EXPECT_EQ(body_of(demo().get("projects", {{"select", "id"}, {"notes", "eq.changed"}})),
            json::array());
}

// Each request is sent while the table below is being built; the loop afterwards only compares the
// stored responses. Codes that start with PGRST are PostgREST's own, the others are PostgreSQL
// error codes passed through.
TEST_F(RestTest, RequestErrorsHavePostgrestStatusesAndBodies) {
  struct Case {
    const char* name;
    httplib::Result res;
    int status;
    const char* code;
  };
  auto client = service().client();
  auto other_profile = demo().headers(true);
  // Headers is a multimap, so emplace alone would add a second Accept-Profile next to "public".
  other_profile.erase("Accept-Profile");
  other_profile.emplace("Accept-Profile", "auth");
  // exp counts seconds since 1970, so 1000 is 00:16:40 on the first day, long past. The same
  // claims are used twice below: signed with the real secret they give PGRST303, with another
  // secret PGRST301, so the signature has to be judged before the expiry.
  const json expired = {{"sub", demo_id()}, {"role", "authenticated"}, {"exp", 1000}};
  Case cases[] = {
      {"unknown table", demo().get("nope", {}), 404, "PGRST205"},
      {"unknown column in select", demo().get("projects", {{"select", "id,secret"}}), 400, "42703"},
      {"unknown column in filter", demo().get("projects", {{"secret", "eq.1"}}), 400, "42703"},
      {"unknown column in order", demo().get("projects", {{"order", "secret.asc"}}), 400, "42703"},
      {"unknown relation", demo().get("projects", {{"select", "id,users(id)"}}), 400, "PGRST200"},
      {"bad select", demo().get("projects", {{"select", "id,(name"}}), 400, "PGRST100"},
      {"bad operator", demo().get("projects", {{"name", "equals.x"}}), 400, "PGRST100"},
      {"bad logic tree", demo().get("projects", {{"or", "(name.eq.a"}}), 400, "PGRST100"},
      {"bad limit", demo().get("projects", {{"limit", "-1"}}), 400, "PGRST100"},
      {"bad value", demo().get("projects", {{"id", "eq.not-a-uuid"}}), 400, "22P02"},
      {"bad body", client.Post("/rest/v1/projects", demo().headers(false), "{", "application/json"),
       400, "PGRST102"},
      {"unknown body column", demo().post("projects", {{"secret", 1}}), 400, "PGRST204"},
      {"schema", client.Get("/rest/v1/projects", other_profile), 406, "PGRST106"},
      {"expired token", Rest{sign_jwt(expired, service().jwt_secret())}.get("projects", {}), 401,
       "PGRST303"},
      {"forged token", Rest{sign_jwt(expired, "forged")}.get("projects", {}), 401, "PGRST301"},
      {"not null", demo().post("projects", {{"color", "#fff"}}), 400, "23502"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(c.res, c.status, c.code);
  }
  // The 1,048,576 letters and the 11 characters around them make a body of 1,048,587 bytes, just
  // over 1 MiB. It stays out of the table because only its status is checked, not an error body.
  auto large = client.Post("/rest/v1/projects", demo().headers(false),
                           R"({"name":")" + std::string(std::size_t{1} << 20U, 'a') + "\"}",
                           "application/json");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
}

TEST_F(RestTest, TokensWithBadHeadersOrClaimsGetTheBadTokenError) {
  // Starts from the claims of a real session, so that a refusal below can't be put down to claims
  // that were poor from the start.
  const auto claims = verify_jwt(demo().token, service().jwt_secret(), 0).claims;
  ASSERT_TRUE(claims.contains("exp"));
  // The reference answer: good claims under a wrong signature. Every token in the loop must be
  // refused in the same way.
  const auto forged = Rest{sign_jwt(claims, "forged")}.get("projects", {});
  ASSERT_TRUE(forged);
  const auto forged_body = body_of(forged);
  for (const auto& [what, token] : refused_tokens(claims)) {
    SCOPED_TRACE(what);
    const auto res = Rest{token}.get("projects", {{"select", "id"}});
    expect_error(res, 401, "PGRST301");
    EXPECT_TRUE(
        res->get_header_value("WWW-Authenticate").starts_with(R"(Bearer error="invalid_token")"));
    // The message may differ from case to case, so it is overwritten with the reference's;
    // everything else in the body must then be equal.
    auto body = body_of(res);
    body["message"] = forged_body["message"];
    EXPECT_EQ(body, forged_body);
  }
}

TEST_F(RestTest, RowLevelSecurityKeepsAccountsApart) {
  const std::string web = project("Website redesign");
  // The first three tables are read by owner and must show the other account none of the demo
  // account's rows; an anonymous caller gets an empty array, not an error.
  for (const char* table : {"projects", "clients", "time_entries", "profiles"}) {
    const auto rows = body_of(other().get(table, {{"select", "*"}}));
    ASSERT_TRUE(rows.is_array()) << table;
    for (const auto& row : rows) {
      // Rows without a user_id column, as in profiles, are compared by their id, which is the
      // account's own id there.
      EXPECT_NE(row.contains("user_id") ? row["user_id"] : row["id"], demo_id()) << table;
    }
    EXPECT_EQ(body_of(anon().get(table, {})), json::array()) << table;
  }
  EXPECT_EQ(body_of(other().get("projects", {{"id", "eq." + web}})), json::array());

  // Changes to another account's rows touch nothing.
  auto patch = other().patch("projects", {{"id", "eq." + web}}, {{"name", "Taken"}});
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 204);
  auto remove = other().del("time_entries", {{"project_id", "eq." + web}});
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->status, 204);
  EXPECT_EQ(
      body_of(demo().get("projects", {{"select", "name"}, {"id", "eq." + web}}, true))["name"],
      "Website redesign");
  EXPECT_FALSE(body_of(demo().get("time_entries", {{"project_id", "eq." + web}})).empty());

  // Rows written for someone else are refused: 403 signed in, 401 anonymous.
  expect_error(other().post("time_entries", {{"user_id", demo_id()},
                                             {"project_id", web},
                                             {"start_time", "2030-01-01T00:00:00Z"}}),
               403, "42501");
  expect_error(anon().post("clients", {{"user_id", demo_id()}, {"name", "x"}}), 401, "42501");
  // The row is the caller's own and so is found, but its new id would be the demo account's. That
  // makes this a refusal of the new values, not a filter without matches.
  expect_error(
      other().patch("profiles",
                    {{"id", "eq." + body_of(other().get("profiles", {{"select", "id"}}, true))["id"]
                                        .get<std::string>()}},
                    {{"id", demo_id()}}),
      403, "42501");
}

TEST_F(RestTest, RowsPointOnlyAtTheirOwnersProjectsAndClients) {
  const std::string web = project("Website redesign");
  const std::string north =
      body_of(demo().get("clients", {{"select", "id"}, {"name", "eq.Northwind Studio"}}, true))
          .value("id", "");
  // Works as a single-object request only because the second account has exactly one project; the
  // same goes for its time entry below.
  const auto own = body_of(other().get("projects", {{"select", "id"}}, true));
  const std::string own_project = own.value("id", "");
  const std::string own_entry =
      body_of(other().get("time_entries", {{"select", "id"}}, true)).value("id", "");
  // An empty id would make the requests below fail for another reason than the one under test.
  ASSERT_FALSE(web.empty() || north.empty() || own_project.empty() || own_entry.empty());

  // Pointing one's own rows at someone else's project or client is refused,
  // on insert and on update.
  expect_error(other().post("time_entries", {{"user_id", other_id()},
                                             {"project_id", web},
                                             {"start_time", "2030-01-01T00:00:00Z"}}),
               403, "42501");
  // user_id is the caller's own here, so ownership of the new row is in order and only the client
  // reference can cause the refusal.
  expect_error(
      other().post("projects", {{"user_id", other_id()}, {"name", "x"}, {"client_id", north}}), 403,
      "42501");
  expect_error(other().patch("time_entries", {{"id", "eq." + own_entry}}, {{"project_id", web}}),
               403, "42501");
  expect_error(other().patch("projects", {{"id", "eq." + own_project}}, {{"client_id", north}}),
               403, "42501");

  // Even a writer past row-level security cannot tie rows across accounts.
  const std::string forced =
      service().sql("INSERT INTO public.time_entries (user_id, project_id, start_time) VALUES ('" +
                    other_id() + "', '" + web + "', now())");
  // sql() returns psql's error text as its result, so the refusal can be found there. The project
  // does exist, which means that a key on the project id alone would have accepted the row; the
  // constraint has to cover the owner too.
  EXPECT_NE(forced.find("foreign key"), std::string::npos) << forced;

  // One's own references still work, and deleting one's project and client
  // leaves the other account's rows as they were.
  const auto client =
      body_of(demo().post("clients", {{"name", "Short-lived"}}, {{"select", "id"}}, true));
  // Neither this insert nor the client's names a user_id, yet the rows must land on the caller's
  // account, since the demo account goes on to use and delete them.
  const auto temp = body_of(
      demo().post("projects", {{"name", "Short-lived"}, {"client_id", client.value("id", "")}},
                  {{"select", "id"}}, true));
  ASSERT_TRUE(temp.contains("id")) << temp;
  auto entry = demo().post("time_entries",
                           {{"project_id", temp["id"]}, {"start_time", "2030-01-01T00:00:00Z"}});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, 201) << entry->body;
  expect_error(other().post("time_entries", {{"user_id", other_id()},
                                             {"project_id", temp["id"]},
                                             {"start_time", "2030-01-01T00:00:00Z"}}),
               403, "42501");
  expect_error(
      other().post("projects",
                   {{"user_id", other_id()}, {"name", "x"}, {"client_id", client.value("id", "")}}),
      403, "42501");
  // Packs two counts into one string, entries first and then projects that have a client, such as
  // 1/1. The second would drop if deleting a client cleared references in another account's
  // projects.
  const std::string count = "SELECT (SELECT count(*) FROM public.time_entries WHERE user_id = '" +
                            other_id() +
                            "') || '/' || (SELECT count(*) FROM public.projects WHERE user_id = '" +
                            other_id() + "' AND client_id IS NOT NULL)";
  // Taken before the deletes and compared afterwards, so the test needn't know the seeded numbers.
  const std::string before = service().sql(count);
  EXPECT_EQ(demo().del("projects", {{"id", "eq." + temp["id"].get<std::string>()}})->status, 204);
  EXPECT_EQ(demo().del("clients", {{"id", "eq." + client.value("id", "")}})->status, 204);
  // The entry was never deleted directly; it has to disappear together with its project.
  EXPECT_EQ(body_of(demo().get("time_entries", {{"start_time", "gte.2030-01-01T00:00:00Z"}})),
            json::array());
  EXPECT_EQ(service().sql(count), before);
}

TEST_F(RestTest, InjectionAttemptsStayData) {
  auto client = service().client();
  // Covers each place where request text could reach the SQL: the select list, filter values, the
  // logic tree, order, limit and the table name. The last two hold the byte 0xFF, which never
  // occurs in valid UTF-8.
  const std::vector<std::pair<std::string, Params>> attempts = {
      {"projects", {{"select", "id);DROP TABLE public.projects;--"}}},
      {"projects", {{"select", "\"id\"\"; DROP TABLE public.projects; --\""}}},
      {"projects", {{"name", "eq.x' OR '1'='1"}}},
      {"projects", {{"name", "in.(x') OR 1=1 --,y)"}}},
      {"projects", {{"or", "(name.eq.x,id.eq.1) OR true --)"}}},
      {"projects", {{"order", "name;DROP TABLE public.projects"}}},
      {"projects", {{"order", "name.asc,(SELECT 1)"}}},
      {"projects", {{"limit", "1;DROP TABLE public.projects"}}},
      {"projects;DROP TABLE public.projects", {}},
      {"pg_authid", {}},
      {"tab\xff\xfele", {}},
      {"projects", {{"name", "eq.\xff"}, {"select", "na\xffme"}}},
  };
  for (const auto& [table, params] : attempts) {
    auto res = other().get(table, params);
    ASSERT_TRUE(res);
    // A refusal with any 4xx status is as good as an empty result. A 5xx fails the test, since bad
    // input must be answered as the caller's error.
    EXPECT_TRUE(res->status == 200 || (res->status >= 400 && res->status < 500)) << res->status;
    const auto body = json::parse(res->body, nullptr, false);
    if (res->status == 200) {
      // This account has a project of its own, so a condition such as OR 1=1 that took effect
      // would return at least one row. Zero rows means the text was compared as a plain value.
      EXPECT_EQ(body.size(), 0U) << res->body;
    }
  }
  // Counted as the demo account, to show that the table and its rows outlived every DROP TABLE
  // attempt.
  EXPECT_EQ(body_of(demo().get("projects", {{"status", "eq.active"}})).size(), 6U);
}

TEST_F(RestTest, FiftyConcurrentRequestsFromSeveralSessions) {
  // A second session for the same account, so that two different tokens of one user are in use at
  // the same time.
  const Session extra = service().sign_in(service().demo);
  // Each token is paired with the number of active projects it must see. A mix-up between the demo
  // account and the other one would show as 6 in place of 1, or the reverse.
  const std::vector<std::pair<std::string, std::size_t>> callers = {
      {RestTest::demo().token, 6}, {extra.access_token, 6}, {RestTest::other().token, 1}};
  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  threads.reserve(50);
  for (int i = 0; i < 50; ++i) {
    // `i` is captured by value because the loop changes it; the rest is shared by reference and
    // stays alive until the joins below.
    threads.emplace_back([&, i] {
      // Takes the callers in turn: of the 50 requests, 17 go to each demo session and 16 to the
      // other account.
      const auto& [token, expected] = callers[static_cast<std::size_t>(i) % callers.size()];
      auto res = Rest{token}.get("projects", {{"select", kProjectSelect}, {"status", "eq.active"}});
      // Threads only count their successes, and the one assertion runs after the joins. A failed
      // request, a wrong status or a wrong row count each leaves the total below 50.
      if (res && res->status == 200 && json::parse(res->body).size() == expected) ++correct;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(correct.load(), 50);
}

}  // namespace
}  // namespace tallyden::localservice::testing
