/*
 * Runs a TrackingService against scripted HTTP answers and checks both the requests it sends and
 * what it makes of the replies. A fixture test scripts the answers first, through signIn or by
 * hand, then starts the harness, builds the service on its client and drives one task at a time
 * with testing::run. Handlers often capture a test's locals by reference, so a test changes the
 * next answer by changing a local between calls. Expected times rest on the harness clock and the
 * fixture's zone, one hour ahead of UTC. The plain tests at the end check mapping, number, id and
 * time helpers without HTTP.
 */
#include "service/tracking.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "runtime/iso_time.h"
#include "runtime/log.h"
#include "service/test_support.h"

namespace tallyden {
namespace {

using testing::decoded;
using testing::Harness;
using testing::header;
using testing::json;
using testing::kUserId;

// Held as a std::string so that it can be joined to the literals around it with +.
const std::string kUid = kUserId;
// Both lists are written without blanks, the form in which select lists go into a URL (see
// stripSelectWhitespace).
const std::string kE = "*,projects(name,rate,color,clients(name))";
const std::string kP = "id,name,rate,color,billable,client_id,clients(id,name)";

// Drops a task's result so that calls with different result types fit one table of Task<void>. An
// exception still comes out of the co_await and reaches testing::run.
template <typename T>
Task<void> discard(Task<T> task) {
  // The task is a by-value parameter, so it lives in this coroutine's frame until the wait is
  // over.
  co_await std::move(task);
}

// Local time in Berlin for the whole test, so day and week windows are known.
class TrackingTest : public ::testing::Test {
 protected:
  // Central European winter time: the test's dates lie before the spring change.
  testing::ScopedTimeZone zone_{"CET-1"};

  // Signed in; the user call answers kUid; REST requests go to `rest`.
  void signIn(std::function<HttpResult(const HttpRequest&)> rest) {
    // The loop clock counts milliseconds, so it is divided by 1000 before an hour is added in
    // seconds.
    h.store(testing::sessionText(h.loop.now() / 1000 + 3600));
    // `rest` is moved into the handler, which outlives this call and runs for each request the
    // test causes.
    h.http.set_handler([rest = std::move(rest)](const HttpRequest& r) -> std::optional<HttpResult> {
      // The user lookup is answered ahead of `rest`, so the tests' own handlers need to know only
      // the data requests.
      if (r.url.find("/auth/v1/user") != std::string::npos) {
        return json(200, R"({"id":")" + kUid + R"(","email":"demo@example.test"})");
      }
      return rest(r);
    });
    // Comes last, so that whatever start() sets off finds the stored session and the handler in
    // place.
    h.start();
  }

  // The data requests without the user lookups, which go to /auth/v1/ instead.
  std::vector<HttpRequest> restRequests() const { return h.requestsTo("/rest/v1/"); }

  // 2026-03-04 13:00 in Berlin (12:00 UTC), a Wednesday.
  Harness h;

 private:
};

// Milliseconds since the epoch for a wall-clock time in the process's current zone, so a
// ScopedTimeZone must be in force when it is called. Under the fixture's zone local(2026, 3, 4,
// 13) is 12:00 UTC.
Instant local(int year, int month, int day, int hour, int minute = 0) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: March 2026 is stored as 126 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // -1 lets mktime work out for itself whether daylight saving applies; 0 would read summer dates
  // as winter time.
  t.tm_isdst = -1;
  return static_cast<Instant>(std::mktime(&t)) * 1000;
}

// One table row for each operation, with its exact requests and bodies. The times follow from the
// clock at 12:00 UTC and a stored start of 08:00 UTC: stopping with 90 seconds ends the entry at
// 08:01:30, so the end is start plus duration and not the time of the press. Continuing with 600
// seconds moves the start to 11:50. A manual entry starts at nine local time, 08:00 UTC, and 5400
// seconds later it is 09:30.
TEST_F(TrackingTest, EveryOperationSendsExactlyItsRequests) {
  signIn([](const HttpRequest& r) -> HttpResult {
    // stopEntry's read of the start it adds the seconds to.
    if (r.method == "GET" && r.url.find("select=start_time&id=") != std::string::npos) {
      return json(200, R"([{"start_time":"2026-03-04T08:00:00+00:00"}])");
    }
    // Takes the inserts whose select starts with id: the manual entry's, and the project's longer
    // list as well. startEntry's list starts with * and falls through to the next branch.
    if (r.method == "POST" && r.url.find("select=id&") == std::string::npos &&
        r.url.find("select=id") != std::string::npos) {
      return json(201, R"([{"id":"n1"}])");
    }
    if (r.method == "POST" && r.url.find("select=") != std::string::npos) return json(201, "{}");
    if (r.method == "GET") return json(200, "[]");
    // The row has to be there: a write answered with an empty array counts as having changed
    // nothing and throws.
    return json(200, R"([{"id":"e1"}])");  // the changed row
  });
  TrackingService t(*h.client);
  const Instant now = h.loop.now();
  // Monday 2 March, 00:00 in Berlin, which is 23:00 UTC on 1 March in the expected URLs.
  const Instant weekStart = weekStartOf(now);
  Json fields = Json::object();
  fields["duration_seconds"] = 3600;
  // What is left unset here shows in the expected body: client_id, budget_hours and notes go out
  // as null, and priority as P3.
  NewProject input;
  input.name = "New";
  input.rate = 120;
  input.due_date = "2026-04-01";
  input.progress = "Planning";
  input.color = "#2563eb";

  struct Case {
    const char* name;
    // A function rather than a ready task, so that each operation is first called when its turn in
    // the loop comes and its requests fall after `before`.
    std::function<Task<void>()> call;
    // Whether a user lookup must come before the data requests.
    bool user;
    std::vector<std::string> requests;  // decoded, data requests only
    // Runs parallel to `requests`: bodies[i] belongs to requests[i] and is empty for a request
    // without one.
    std::vector<std::string> bodies;
  };
  const std::string entries = "/rest/v1/time_entries";
  const std::string svc = "http://svc.test";
  // The windows are local ones written in UTC. 4 March in Berlin runs from 23:00 on the 3rd to
  // 22:59:59.999 on the 4th. The day list asks for overlap: a start no later than the day's end,
  // and an end no earlier than its beginning or still missing. The week queries look at the start
  // time alone, so an entry belongs to the week in which it started.
  const std::vector<Case> cases = {
      {"getProjects",
       [&] { return discard(t.getProjects()); },
       false,
       {"GET " + svc + "/rest/v1/projects?select=" + kP +
        "&status=eq.active&order=created_at.desc"},
       {""}},
      {"getClients",
       [&] { return discard(t.getClients()); },
       false,
       {"GET " + svc + "/rest/v1/clients?select=id,name&status=eq.active&order=name.asc"},
       {""}},
      {"getEntriesForDate",
       [&] { return discard(t.getEntriesForDate(now)); },
       true,
       {"GET " + svc + entries + "?select=" + kE + "&user_id=eq." + kUid +
        "&start_time=lte.2026-03-04T22:59:59.999Z"
        "&or=(end_time.gte.2026-03-03T23:00:00.000Z,end_time.is.null)&order=start_time.desc"},
       {""}},
      {"getWeekHours",
       [&] { return discard(t.getWeekHours(weekStart)); },
       true,
       {"GET " + svc + entries + "?select=start_time,duration_seconds&user_id=eq." + kUid +
        "&start_time=gte.2026-03-01T23:00:00.000Z&start_time=lte.2026-03-08T22:59:59.999Z"},
       {""}},
      {"getWeekEarnings",
       [&] { return discard(t.getWeekEarnings(weekStart)); },
       true,
       {"GET " + svc + entries + "?select=duration_seconds,projects(rate)&user_id=eq." + kUid +
        "&start_time=gte.2026-03-01T23:00:00.000Z&start_time=lte.2026-03-08T22:59:59.999Z"},
       {""}},
      {"startEntry",
       [&] { return discard(t.startEntry("p1", "Web", "")); },
       true,
       {"POST " + svc + entries + "?select=" + kE},
       {R"({"user_id":")" + kUid +
        R"(","project_id":"p1","description":"Web","start_time":"2026-03-04T12:00:00.000Z","billable":true})"}},
      {"stopEntry",
       [&] { return t.stopEntry("e1", 90); },
       false,
       {"GET " + svc + entries + "?select=start_time&id=eq.e1",
        "PATCH " + svc + entries + "?id=eq.e1&select=id"},
       {"", R"({"end_time":"2026-03-04T08:01:30.000Z","duration_seconds":90})"}},
      {"continueEntry",
       [&] { return t.continueEntry("e1", 600); },
       false,
       {"PATCH " + svc + entries + "?id=eq.e1&select=id"},
       {R"({"end_time":null,"start_time":"2026-03-04T11:50:00.000Z","duration_seconds":null})"}},
      {"resetEntryStart",
       [&] { return t.resetEntryStart("e1"); },
       false,
       {"PATCH " + svc + entries + "?id=eq.e1&select=id"},
       {R"({"start_time":"2026-03-04T12:00:00.000Z","duration_seconds":0})"}},
      {"addManualEntry",
       [&] { return t.addManualEntry("p1", "Web", now, 5400, ""); },
       true,
       {"POST " + svc + entries + "?select=id"},
       {R"({"user_id":")" + kUid +
        R"(","project_id":"p1","description":"Web","start_time":"2026-03-04T08:00:00.000Z","end_time":"2026-03-04T09:30:00.000Z","duration_seconds":5400,"billable":true})"}},
      {"deleteEntry",
       [&] { return t.deleteEntry("e1"); },
       false,
       {"DELETE " + svc + entries + "?id=eq.e1&select=id"},
       {""}},
      {"updateEntry",
       [&] { return t.updateEntry("e1", fields); },
       false,
       {"PATCH " + svc + entries + "?id=eq.e1&select=id"},
       {R"({"duration_seconds":3600})"}},
      {"createProject",
       [&] { return discard(t.createProject(input)); },
       true,
       {"POST " + svc + "/rest/v1/projects?select=" + kP},
       {R"({"user_id":")" + kUid +
        R"(","name":"New","client_id":null,"billable":true,"rate":120,"budget_hours":null,"due_date":"2026-04-01","priority":"P3","progress":"Planning","color":"#2563eb","notes":null,"status":"active"})"}},
      {"getUserDefaultRate",
       [&] { return discard(t.getUserDefaultRate()); },
       true,
       {"GET " + svc + "/rest/v1/profiles?select=default_rate&id=eq." + kUid},
       {""}},
      {"getLastStoppedEntry",
       [&] { return discard(t.getLastStoppedEntry()); },
       true,
       {"GET " + svc + entries + "?select=" + kE + "&user_id=eq." + kUid +
        "&end_time=not.is.null&order=end_time.desc&limit=1"},
       {""}},
      {"getRunningEntry",
       [&] { return discard(t.getRunningEntry()); },
       true,
       {"GET " + svc + entries + "?select=" + kE + "&user_id=eq." + kUid +
        "&end_time=is.null&order=start_time.desc&limit=1"},
       {""}},
  };
  for (const Case& c : cases) {
    // The harness keeps the requests of the whole test; those from this index on belong to the
    // current case.
    const std::size_t before = h.http.requests().size();
    testing::run(h, c.call());
    std::vector<HttpRequest> sent(h.http.requests().begin() + static_cast<std::ptrdiff_t>(before),
                                  h.http.requests().end());
    if (c.user) {
      // Asserted, not just expected, because the next line reads sent[0].
      ASSERT_FALSE(sent.empty()) << c.name;
      EXPECT_EQ(decoded(sent[0]), "GET http://svc.test/auth/v1/user") << c.name;
      // Taken off so that the rest lines up with c.requests index by index.
      sent.erase(sent.begin());
    }
    // Must stop the test on a mismatch: the loop below indexes both lists with the same i.
    ASSERT_EQ(sent.size(), c.requests.size()) << c.name;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(decoded(sent[i]), c.requests[i]) << c.name;
      EXPECT_EQ(sent[i].body, c.bodies[i]) << c.name;
      EXPECT_EQ(header(sent[i], "Authorization"), "Bearer access-1") << c.name;
    }
    // Every write asks for the rows it changed, so a write that changed
    // nothing is seen; only the two that answer a record want one object.
    const std::string& write = c.requests.back();
    // Checked on the last request, as stopEntry reads before it writes.
    const bool returning = !write.starts_with("GET");
    // startEntry and createProject ask for one object, since they hand back a record.
    // addManualEntry is a POST too, but ends in ?select=id and takes an array.
    const bool object = write.starts_with("POST") && !write.ends_with("?select=id");
    EXPECT_EQ(header(sent.back(), "Prefer"), returning ? "return=representation" : "") << c.name;
    EXPECT_EQ(header(sent.back(), "Accept"), object ? "application/vnd.pgrst.object+json" : "")
        << c.name;
  }
}

// With nobody signed in, reads come back empty and the operations that return a record return
// none.
TEST_F(TrackingTest, WithoutAUserNoDataIsAskedFor) {
  h.start();  // nothing stored: getUser answers none without a request
  TrackingService t(*h.client);
  const Instant now = h.loop.now();
  EXPECT_TRUE(testing::run(h, t.getEntriesForDate(now)).empty());
  EXPECT_EQ(testing::run(h, t.getWeekHours(weekStartOf(now))), WeekHours{});
  EXPECT_EQ(testing::run(h, t.getWeekEarnings(weekStartOf(now))), 0.0);
  EXPECT_FALSE(testing::run(h, t.startEntry("p", "d", "")));
  // This one has no result that could say the entry was not added, so it has to throw.
  EXPECT_THROW(testing::run(h, t.addManualEntry("p", "d", now, 60, "")),
               ServiceError);  // not added
  EXPECT_FALSE(testing::run(h, t.createProject(NewProject{})));
  EXPECT_FALSE(testing::run(h, t.getUserDefaultRate()));
  EXPECT_FALSE(testing::run(h, t.getLastStoppedEntry()));
  EXPECT_FALSE(testing::run(h, t.getRunningEntry()));
  // The point of the test: none of the calls above sent anything, not even a user lookup.
  EXPECT_TRUE(h.http.requests().empty());
}

// An entry crossing midnight counts in a day's list only with its part inside that day, while
// stored_seconds keeps the full figure.
TEST_F(TrackingTest, DayListClipsEntriesReachingOutsideTheDay) {
  const auto iso = [](Instant t) { return format_iso_utc(t); };
  Json rows = Json::array();
  // Adds a row shaped like the service's answer, with the project and its client nested inside. No
  // `end` means the entry is still running.
  const auto add = [&](const char* id, Instant start, std::optional<Instant> end, Json seconds) {
    Json row = Json::object();
    row["id"] = id;
    row["project_id"] = "p1";
    row["description"] = "Mobile app";
    row["start_time"] = iso(start);
    row["end_time"] = end ? Json(iso(*end)) : Json(nullptr);
    row["duration_seconds"] = std::move(seconds);
    row["billable"] = true;
    row["projects"] = {{"name", "Mobile app"},
                       {"rate", 0},
                       {"color", "#123456"},
                       {"clients", {{"name", "Harbor"}}}};
    rows.push_back(row);
  };
  // 22:00 to 01:30 is 3.5 hours, 12600 seconds; the part after midnight is 1.5 hours, 5400
  // seconds.
  add("night", local(2026, 3, 3, 22), local(2026, 3, 4, 1, 30), 12600);
  add("running-today", local(2026, 3, 4, 10), std::nullopt, nullptr);
  // The stored 3600 seconds must give way to the clipped span, as the entry began before the day
  // shown.
  add("running-since-yesterday", local(2026, 3, 3, 20), std::nullopt, 3600);
  // The span is 1800 seconds but 1500 are stored: an entry wholly inside the day keeps its stored
  // figure.
  add("inside", local(2026, 3, 4, 9), local(2026, 3, 4, 9, 30), 1500);
  // Answers with the same rows whatever day is asked for, so both reads below clip one set of
  // entries against different days.
  signIn([&](const HttpRequest&) -> HttpResult { return json(200, rows.dump()); });
  TrackingService t(*h.client);

  const std::vector<TrackedEntry> today = testing::run(h, t.getEntriesForDate(h.loop.now()));
  ASSERT_EQ(today.size(), 4U);
  EXPECT_EQ(today[0].id, "night");
  EXPECT_EQ(today[0].duration_seconds, 5400);
  EXPECT_EQ(today[1].duration_seconds, 0);          // inside the day, nothing stored
  EXPECT_EQ(today[2].duration_seconds, 13 * 3600);  // midnight to now (13:00)
  EXPECT_EQ(today[3].duration_seconds, 1500);       // stored seconds, not the span
  EXPECT_EQ(today[0].stored_seconds, 12600);        // the whole entry, for continuing it
  EXPECT_EQ(today[0].project_name, "Mobile app");
  EXPECT_EQ(today[0].client_name, "Harbor");
  EXPECT_EQ(today[0].color, "#123456");
  EXPECT_FALSE(today[0].rate);  // a rate of 0 is no rate
  EXPECT_TRUE(today[0].is_billable);
  EXPECT_FALSE(today[1].end_time);

  const std::vector<TrackedEntry> yesterday =
      testing::run(h, t.getEntriesForDate(local(2026, 3, 3, 12)));
  // From 22:00 to the day's last millisecond is 7199.999 seconds, and the fraction is dropped.
  EXPECT_EQ(yesterday[0].duration_seconds, 7199);
}

// The rows mix good values with ones that must count as nothing, one kind to a row, so that a
// wrong total points to its cause.
TEST_F(TrackingTest, WeekHoursAndEarningsCountWholeEntriesOnTheirStartDay) {
  // Late on Sunday evening, the week's last day, to check that the day is picked by local time.
  const Instant sunday = local(2026, 3, 8, 23);
  // The project comes as an object, as an array of one and as null, and one rate is text. The
  // negative and the missing duration both fall on Wednesday.
  const std::string rows = R"([
    {"start_time":")" + format_iso_utc(local(2026, 3, 2, 9)) +
                           R"(","duration_seconds":3600,"projects":{"rate":100}},
    {"start_time":")" + format_iso_utc(sunday) +
                           R"(","duration_seconds":7200,"projects":[{"rate":"95.5"}]},
    {"start_time":")" + format_iso_utc(local(2026, 3, 4, 9)) +
                           R"(","duration_seconds":-50,"projects":{"rate":100}},
    {"start_time":")" + format_iso_utc(local(2026, 3, 4, 11)) +
                           R"(","duration_seconds":null,"projects":{"rate":100}},
    {"start_time":")" + format_iso_utc(local(2026, 3, 5, 9)) +
                           R"(","duration_seconds":100,"projects":{"rate":0}},
    {"start_time":")" + format_iso_utc(local(2026, 3, 6, 9)) +
                           R"(","duration_seconds":100,"projects":null}
  ])";
  signIn([&](const HttpRequest&) -> HttpResult { return json(200, rows); });
  TrackingService t(*h.client);
  const Instant weekStart = weekStartOf(h.loop.now());
  // Monday first: 3600 on Monday, nothing for Wednesday's -50 and null, 100 each on Thursday and
  // Friday, 7200 on Sunday. A missing project or a zero rate does not keep an entry out of the
  // hours.
  EXPECT_EQ(testing::run(h, t.getWeekHours(weekStart)), (WeekHours{3600, 0, 0, 100, 100, 0, 7200}));
  // One hour at 100 plus two hours at 95.5 makes 291; the rows with a zero rate or no project add
  // nothing.
  EXPECT_DOUBLE_EQ(testing::run(h, t.getWeekEarnings(weekStart)), 100.0 + 2 * 95.5);
}

TEST_F(TrackingTest, MappingsOfCreatedRowsAndTheDefaultRate) {
  signIn([](const HttpRequest& r) -> HttpResult {
    // The slash matters: an entry request names projects( in its select list, but has no /projects
    // in its path.
    if (r.url.find("/projects") != std::string::npos) {
      return json(201, R"({"id":"p9","name":"New","rate":120.5,"color":"#2563eb","billable":false,)"
                       R"("client_id":"c1","clients":{"id":"c1","name":"Lumen"}})");
    }
    if (r.url.find("/profiles") != std::string::npos) return json(200, R"([{"default_rate":0}])");
    return json(
        201,
        R"({"id":"e9","project_id":"p9","description":"New","start_time":"2026-03-04T12:00:00+00:00",)"
        R"("end_time":null,"duration_seconds":42,"billable":true,"projects":{"name":"New","rate":null,"color":"x","clients":null}})");
  });
  TrackingService t(*h.client);
  NewProject input;
  input.name = "New";
  input.client_id = "c1";
  const std::optional<ProjectOption> project = testing::run(h, t.createProject(input));
  ASSERT_TRUE(project);
  // The client's name comes from the nested clients object, its id from the row's own client_id.
  EXPECT_EQ(*project, (ProjectOption{"p9", "New", 120.5, "#2563eb", false, "c1", "Lumen"}));
  EXPECT_NE(h.http.requests().back().body.find(R"("client_id":"c1")"), std::string::npos);

  const std::optional<TrackedEntry> entry = testing::run(h, t.startEntry("p9", "New", ""));
  ASSERT_TRUE(entry);
  // A fresh entry is mapped as it came; the clipping to a day belongs to the day list.
  EXPECT_EQ(entry->duration_seconds, 42);  // as stored
  EXPECT_FALSE(entry->client_name);
  EXPECT_FALSE(entry->rate);

  // Differs from an entry's rate, where 0 reads as no rate: here a stored 0 must stay apart from a
  // missing value.
  EXPECT_EQ(testing::run(h, t.getUserDefaultRate()), 0.0);  // 0 stays 0
}

// Each operation has its own way to fail. Lists of projects and clients come back empty, records
// come back as none, and the reads whose emptiness would mislead throw.
TEST_F(TrackingTest, FailuresLogTheirLabelsAndReturnEmptyValues) {
  const std::string failure =
      R"({"code":"42501","details":null,"hint":null,"message":"permission denied"})";
  signIn([&](const HttpRequest&) -> HttpResult { return json(403, failure); });
  TrackingService t(*h.client);
  const Instant now = h.loop.now();
  // Set up after the sign-in, so that it holds the lines of the calls below.
  ScopedLogCapture logs;

  EXPECT_TRUE(testing::run(h, t.getProjects()).empty());
  EXPECT_TRUE(testing::run(h, t.getClients()).empty());
  EXPECT_THROW(testing::run(h, t.getEntriesForDate(now)), ServiceError);
  EXPECT_THROW(testing::run(h, t.getWeekHours(weekStartOf(now))), ServiceError);
  EXPECT_THROW(testing::run(h, t.getWeekEarnings(weekStartOf(now))), ServiceError);
  EXPECT_FALSE(testing::run(h, t.startEntry("p", "d", "")));
  EXPECT_FALSE(testing::run(h, t.createProject(NewProject{})));
  EXPECT_FALSE(testing::run(h, t.getUserDefaultRate()));
  // Returns none, whereas getRunningEntry below throws: the controller must tell "nothing runs"
  // from "not known" before it lets a second timer start.
  EXPECT_FALSE(testing::run(h, t.getLastStoppedEntry()));
  EXPECT_THROW(testing::run(h, t.getRunningEntry()), ServiceError);
  EXPECT_THROW(testing::run(h, t.deleteEntry("e1")), ServiceError);
  // In call order. getProjects, getClients and startEntry have no line here, so they fail without
  // logging.
  const std::vector<std::string> expected = {
      "getEntriesForDate error: permission denied (code 42501)",
      "getWeekHours error: permission denied (code 42501)",
      "getWeekEarnings error: permission denied (code 42501)",
      "createProject error: permission denied (code 42501)",
      "getUserDefaultRate error: permission denied (code 42501)",
      "getLastStoppedEntry error: permission denied (code 42501)",
      "getRunningEntry error: permission denied (code 42501)",
      "deleteEntry error: permission denied (code 42501)"};
  EXPECT_EQ(logs.texts(), expected);
}

// A write that never arrived, was refused, or matched no row must not pass
// for done: the caller would show a stop that did not happen.
TEST_F(TrackingTest, WritesThatDoNotTakeEffectThrow) {
  struct Answer {
    const char* name;
    HttpResult result;
  };
  // Four ways for a write to come to nothing: no HTTP answer at all, a refusal, a success that
  // touched no row, and a server error.
  const std::vector<Answer> answers = {
      {"no answer", TransportError{"NetworkError", "Could not connect to server"}},
      {"refused", json(403, R"({"code":"42501","message":"permission denied"})")},
      {"no row matched", json(200, "[]")},
      {"server error", json(500, R"({"message":"boom"})")},
  };
  // The handler reads through this pointer, so moving it changes the answer without signing in
  // again.
  const Answer* current = answers.data();
  signIn([&](const HttpRequest& r) -> HttpResult {
    // The stop's read of the start succeeds; only the write fails.
    if (r.method == "GET") return json(200, R"([{"start_time":"2026-03-04T08:00:00+00:00"}])");
    return current->result;
  });
  TrackingService t(*h.client);
  const ScopedLogCapture quiet;
  // Functions, as every write is made anew for each of the four answers.
  const std::vector<std::pair<const char*, std::function<Task<void>()>>> writes = {
      {"stopEntry", [&] { return t.stopEntry("e1", 60); }},
      {"continueEntry", [&] { return t.continueEntry("e1", 60); }},
      {"resetEntryStart", [&] { return t.resetEntryStart("e1"); }},
      {"addManualEntry", [&] { return t.addManualEntry("p1", "Web", h.loop.now(), 60, ""); }},
      {"deleteEntry", [&] { return t.deleteEntry("e1"); }},
      {"updateEntry",
       [&] {
         return t.updateEntry("e1", Json{{"duration_seconds", 60}});
       }},
  };
  for (const Answer& answer : answers) {
    current = &answer;
    for (const auto& [name, write] : writes) {
      EXPECT_THROW(testing::run(h, write(), 60'000), ServiceError) << name << " / " << answer.name;
    }
    // startEntry reports the same failures through its empty result and does not throw.
    EXPECT_FALSE(testing::run(h, t.startEntry("p1", "Web", ""), 60'000)) << answer.name;
  }
}

// A retried insert whose first try reached the service (only its answer was
// lost) is refused for its taken id: the row found under that id is the
// outcome. A refusal for any other reason, or no row under the id, still fails.
TEST_F(TrackingTest, AnInsertRefusedForItsOwnIdFindsTheRowTheFirstTryMade) {
  // A fixed id chosen by the caller, so that the looked-up rows can carry the same one.
  const std::string id = "3f0e9c52-8c1e-4b7a-9d35-0c6f1a2b3c4d";
  // 23505 is PostgreSQL's code for a unique violation, which a second insert of the same id
  // causes.
  const std::string taken = R"({"code":"23505","message":"duplicate key value"})";
  const std::string entry =
      R"([{"id":")" + id + R"(","project_id":"p1","start_time":"2026-03-04T12:00:00+00:00"}])";
  const std::string project = R"([{"id":")" + id + R"(","name":"New"}])";
  struct Answer {
    std::string refusal;
    // The word "rows" stands for the current `rows` text; any other value is sent as the body
    // itself.
    std::string lookup;
    bool found;
  };
  // The last case has a matching row to offer, but its refusal is a foreign key's (23503), so the
  // insert must still fail.
  const Answer answers[] = {{taken, "rows", true},
                            {taken, "[]", false},
                            {R"({"code":"23503","message":"foreign key"})", "rows", false}};
  const Answer* current = answers;
  std::string rows;
  signIn([&](const HttpRequest& r) -> HttpResult {
    // Each insert is refused; the GET that may follow is the lookup by id.
    if (r.method == "POST") return json(409, current->refusal);
    return json(200, current->lookup == "rows" ? rows : current->lookup);
  });
  TrackingService t(*h.client);
  const ScopedLogCapture quiet;
  for (const Answer& answer : answers) {
    current = &answer;
    // The same handler serves both tables, so the row on offer is switched to a project before
    // createProject runs.
    rows = entry;
    const auto started = testing::run(h, t.startEntry("p1", "Web", id));
    EXPECT_EQ(started.has_value(), answer.found) << answer.refusal << answer.lookup;
    if (started) {
      EXPECT_EQ(started->id, id);
    }
    if (answer.found) {
      EXPECT_NO_THROW(testing::run(h, t.addManualEntry("p1", "Web", h.loop.now(), 60, id)));
    } else {
      EXPECT_THROW(testing::run(h, t.addManualEntry("p1", "Web", h.loop.now(), 60, id)),
                   ServiceError);
    }
    rows = project;
    NewProject input;
    input.id = id;
    input.name = "New";
    const auto made = testing::run(h, t.createProject(input));
    EXPECT_EQ(made.has_value(), answer.found);
  }
  // In the last case a refusal for another reason sets off no lookup, so the final request is the
  // project insert itself. The 44 characters reach up to the word select.
  EXPECT_EQ(testing::decoded(restRequests().back()).substr(0, 44),
            "POST http://svc.test/rest/v1/projects?select");
  const Json body = Json::parse(restRequests().back().body);
  // Json keeps members in the order they were added, so this checks that the id leads the body.
  EXPECT_EQ(body.begin().key(), "id");
  EXPECT_EQ(body["id"], id);
}

TEST(NewRowId, IsAFreshVersion4Uuid) {
  const std::string a = newRowId();
  // The 4 opening the third group is the UUID version; 8, 9, a or b opening the fourth is the
  // variant.
  EXPECT_TRUE(std::regex_match(
      a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  EXPECT_NE(newRowId(), a);
}

// Reads of the user's data throw when the user lookup itself got no answer,
// so the caller keeps the last good values rather than showing an empty week.
TEST_F(TrackingTest, UserScopedReadsThrowWhenTheUserCannotBeLookedUp) {
  // A stored session makes the service try the user lookup. signIn is not used, because it would
  // answer that lookup.
  h.store(testing::sessionText(h.loop.now() / 1000 + 3600));
  h.http.always(TransportError{"NetworkError", "Could not connect to server"});
  h.start();
  TrackingService t(*h.client);
  const ScopedLogCapture quiet;
  const Instant now = h.loop.now();
  EXPECT_THROW(testing::run(h, t.getEntriesForDate(now), 60'000), ServiceError);
  EXPECT_THROW(testing::run(h, t.getWeekHours(weekStartOf(now)), 60'000), ServiceError);
  EXPECT_THROW(testing::run(h, t.getWeekEarnings(weekStartOf(now)), 60'000), ServiceError);
  EXPECT_THROW(testing::run(h, t.getRunningEntry(), 60'000), ServiceError);
}

// With no row there is no start to add the seconds to, so the entry ends at the current time and
// still keeps its 600 seconds.
TEST_F(TrackingTest, StopFallsBackToNowWhenTheEntryCannotBeRead) {
  signIn([](const HttpRequest& r) -> HttpResult {
    if (r.method == "GET") return json(200, "[]");
    return json(200, R"([{"id":"gone"}])");
  });
  TrackingService t(*h.client);
  testing::run(h, t.stopEntry("gone", 600));
  EXPECT_EQ(h.http.requests().back().body,
            R"({"end_time":")" + format_iso_utc(h.loop.now()) + R"(","duration_seconds":600})");
}

// Numbers the service sends as text ("95.5" for a numeric column) read the
// same whatever the C library's locale.
// A duration the service sends out of any sane range is not read (casting it
// would be undefined, and its milliseconds would overflow).
TEST(TrackedEntryMappingTest, DurationsOutOfRangeAreNotRead) {
  // `read` is what the mapped entry must hold: the fraction cut off, negatives kept, numeric text
  // accepted. 9.3e18 lies just past the largest 64-bit integer, about 9.22e18.
  struct Case {
    Json seconds;
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {
      {3600.9, 3600},         {-5, -5},
      {1e300, std::nullopt},  {-1e300, std::nullopt},
      {9.3e18, std::nullopt}, {"1e30", std::nullopt},
      {"7200", 7200},         {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // An id and a start time are enough for a row to be mapped, so a bad duration costs the
    // duration and not the entry.
    Json row = {{"id", "e1"}, {"start_time", "2026-03-04T08:00:00Z"}};
    row["duration_seconds"] = c.seconds;
    const std::optional<TrackedEntry> entry = toTrackedEntry(row);
    ASSERT_TRUE(entry) << c.seconds.dump();
    EXPECT_EQ(entry->duration_seconds, c.read) << c.seconds.dump();
  }
}

TEST(ParseDecimalTest, ReadsWholeNumbersAsWrittenUnderAnyLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The rejected texts have a number in front of other characters, a decimal comma, two signs, no
  // digits, or a value that is not finite or too large for a double.
  const Case cases[] = {
      {"95.5", 95.5},
      {"-1e3", -1000.0},
      {"+2", 2.0},
      {" 7", 7.0},
      {".5", 0.5},
      {"95,5", std::nullopt},
      {"", std::nullopt},
      {"12abc", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"+-1", std::nullopt},
  };
  const auto check = [&] {
    for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(rateOf(Json("95.5")), 95.5);
  };
  // Runs before the locale changes, so the table is checked even where the rest of the test is
  // skipped.
  check();
  const testing::ScopedCommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma here";
  check();
}

// Nine o'clock is found on the local calendar day, not by adding nine hours to midnight, which
// would be an hour off on the day of the change.
TEST(NineOClockTest, FollowsLocalTimeAcrossDaylightSavingChanges) {
  if (!testing::namedTimeZonesWork()) GTEST_SKIP() << "this C library has no Berlin rules";
  // The fixture's CET-1 has no summer time, so this test needs the named zone with its rules.
  const testing::ScopedTimeZone zone("Europe/Berlin");
  // 29 March 2026: clocks go forward at 02:00, so 09:00 is 07:00 UTC.
  EXPECT_EQ(format_iso_utc(nineOClockOf(local(2026, 3, 29, 18))), "2026-03-29T07:00:00.000Z");
  // The day before the change, still one hour ahead of UTC, so 09:00 is 08:00 UTC. Midnight itself
  // must not slip to the day before.
  EXPECT_EQ(format_iso_utc(nineOClockOf(local(2026, 3, 28, 0))), "2026-03-28T08:00:00.000Z");
}

}  // namespace
}  // namespace tallyden
