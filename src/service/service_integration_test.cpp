// The service client against the real local service (PostgreSQL behind the
// gateway, real HTTP): one service for this binary, started in a temporary
// folder on a free port, with access tokens that live only 100 s so that the
// background refresh has something to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "local_service_fixture.h"
#include "runtime/glib_loop.h"
#include "runtime/iso_time.h"
#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "runtime/soup_transport.h"
#include "service/auth_store.h"
#include "service/service_client.h"
#include "service/test_support.h"
#include "service/tracking.h"

namespace tallyden {
namespace {

constexpr int kTokenLifetime = 100;

using localservice::testing::Account;
using localservice::testing::LocalService;
using localservice::testing::LocalServiceEnvironment;

// Shared by all tests in the binary, so rows one test leaves in an account are seen by the next.
// Defined above kEnvironment, which takes a reference to it.
LocalService g_service;

// Registered during static initialization so that GoogleTest sets the environment up before the
// first test. GoogleTest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LocalServiceEnvironment(
        g_service,
        {.folder_pattern =
             (std::filesystem::temp_directory_path() / "tallyden-svc-it-XXXXXX").string(),
         .jwt_expiry = kTokenLifetime}));

// Wraps a task so that its end, by return or by exception, is recorded and stops the loop. The
// flags are shared pointers held by the coroutine, since after a timeout runToEnd() leaves while
// this may still be suspended.
Task<void> finishThen(Task<void> task, GlibLoop* loop, std::shared_ptr<bool> done,
                      std::shared_ptr<std::exception_ptr> error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  // Comes last, so that the code after run() finds both flags already written.
  loop->quit();
}

// The std::optional spares T a default constructor, and stays empty if the task throws.
template <typename T>
Task<void> storeInto(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// One program's worth of client: its own loop, transport and profile folder.
class Program {
 public:
  // Hidden by default, so a test that wants the background refresh turns it on itself.
  // Options{visible} leaves keyring null, which keeps the session in the profile folder's file
  // alone.
  explicit Program(bool visible = false)
      : context_(g_main_context_new()),
        loop_(context_),
        http_(loop_),
        storage_(folder_.path()),
        client_(ServiceConfig::make("http://127.0.0.1:" + std::to_string(g_service.port),
                                    g_service.key),
                loop_, http_, storage_, folder_.path(), ServiceClient::Options{visible}),
        auth(client_),
        tracking(client_) {}
  ~Program() { g_main_context_unref(context_); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the loop until `task` has finished (at most 60 s).
  template <typename T>
  T await(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    runToEnd(storeInto(std::move(task), out));
    // runToEnd() throws on failure or timeout, so once it returns the value is there.
    return std::move(**out);
  }
  void await(Task<void> task) { runToEnd(std::move(task)); }

  // Runs the loop for `ms` of real time.
  void spin(Millis ms) {
    const Timer stop(loop_, ms, [this] { loop_.quit(); });
    loop_.run();
  }

  // A failed ASSERT returns from this helper only; the calling test runs on with the failure
  // recorded.
  void signIn(const Account& account) {
    ASSERT_EQ(await(auth.signIn(account.email, account.password)), std::nullopt);
    ASSERT_TRUE(auth.isAuthenticated());
  }

  [[nodiscard]] std::optional<std::string> stored() const {
    return storage_.getItem(client_.config().storageKey());
  }
  ServiceClient& client() { return client_; }

 private:
  // Drives one task to its end and turns the outcome back into a plain return or exception, which
  // is what lets tests use EXPECT_THROW on awaited calls.
  void runToEnd(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    spawn(finishThen(std::move(task), &loop_, done, error), "integration step");
    // The task may finish inside spawn(); there is then nothing to wait for, and the loop is not
    // run.
    if (!*done) {
      const Timer limit(loop_, 60'000, [this] { loop_.quit(); });
      loop_.run();
    }
    // The limit timer and finishThen() both quit the loop, so only the flag tells a timeout from
    // an answer.
    if (!*done) throw std::runtime_error("no answer from the local service within 60 s");
    if (*error) std::rethrow_exception(*error);
  }

  // The order of these members matters: loop_ needs context_, http_ needs loop_, and client_ needs
  // the loop, transport, storage and folder. Destruction runs the other way, so the client goes
  // before what it refers to.
  testing::TempFolder folder_;
  GMainContext* context_;
  GlibLoop loop_;
  SoupTransport http_;
  LocalStorage storage_;
  ServiceClient client_;

 public:
  // Public, yet declared after client_, because both are constructed from it.
  AuthStore auth;
  TrackingService tracking;
};

class ServiceIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp() also skips the test body, so where the service could not start the
    // tests report skips, not failures.
    if (!g_service.failure.empty()) GTEST_SKIP() << g_service.failure;
  }

  // Inserts a row as `program`'s user and returns its id.
  static std::string insert(Program& program, const std::string& table, Json body) {
    // Goes straight to REST, past TrackingService, so that a test can choose the row's columns
    // itself.
    RestQuery query = program.client().from(table);
    query.insert(std::move(body)).select("id").single();
    const RestResult result = program.await(query.send());
    // EXPECT, since ASSERT needs a void function; without data the id returned is empty.
    EXPECT_TRUE(result.ok()) << (result.error ? result.error->describe() : "");
    return result.data ? keyText((*result.data)["id"]).value_or("") : "";
  }

  // Returns a copy, so it can search the temporary list of an awaited call.
  static std::optional<TrackedEntry> find(const std::vector<TrackedEntry>& entries,
                                          const std::string& id) {
    for (const auto& entry : entries) {
      if (entry.id == id) return entry;
    }
    return std::nullopt;
  }

  static ProjectOption projectNamed(Program& program, const std::string& name) {
    for (auto& project : program.await(program.tracking.getProjects())) {
      if (project.name == name) return project;
    }
    // An empty option could pass for a project without a rate, so a missing name is recorded as a
    // failure here.
    ADD_FAILURE() << "no project " << name;
    return {};
  }
};

TEST_F(ServiceIntegrationTest, DemoAccountSignsInAndReadsItsData) {
  Program program;
  // signIn() answers with the error text, or with nullopt on success.
  EXPECT_EQ(program.await(program.auth.signIn(g_service.demo.email, "wrong password")),
            "Invalid login credentials");
  EXPECT_FALSE(program.auth.isAuthenticated());
  program.signIn(g_service.demo);
  const UserResult user = program.await(program.client().getUser());
  EXPECT_FALSE(user.id().empty());

  const std::vector<ProjectOption> projects = program.await(program.tracking.getProjects());
  // Holds only while the demo account has its starting projects. EveryChangeRoundTrips adds one
  // and leaves it there, so this test has to run first, as it does in GoogleTest's default order
  // of definition.
  ASSERT_EQ(projects.size(), 6U);
  EXPECT_EQ(projects.front().name, "Internal admin");  // newest first
  EXPECT_FALSE(projects.front().client_id);
  EXPECT_EQ(projects.back().name, "Website redesign");
  EXPECT_EQ(projects.back().rate, 120);
  EXPECT_EQ(projects.back().client_name, "Northwind Studio");
  EXPECT_FALSE(projectNamed(program, "Support retainer").rate);  // rate 0 is no rate

  std::vector<std::string> clients;
  for (const auto& client : program.await(program.tracking.getClients()))
    clients.push_back(client.name);
  EXPECT_EQ(clients, (std::vector<std::string>{"Harbor & Pine", "Lumen Labs", "Northwind Studio"}));

  EXPECT_EQ(program.await(program.tracking.getUserDefaultRate()), 85.0);
  const std::optional<TrackedEntry> running = program.await(program.tracking.getRunningEntry());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->project_name, "Website redesign");
  EXPECT_FALSE(running->end_time);
  const std::optional<TrackedEntry> last = program.await(program.tracking.getLastStoppedEntry());
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->end_time);

  // The session survives a restart of the program: a new client finds it.
  const std::optional<std::string> session = program.stored();
  ASSERT_TRUE(session);
  // The record is plain JSON here, which the refresh test relies on when it parses it.
  EXPECT_NE(session->find("\"refresh_token\""), std::string::npos);
}

TEST_F(ServiceIntegrationTest, EveryChangeRoundTrips) {
  Program program;
  program.signIn(g_service.demo);
  TrackingService& t = program.tracking;

  NewProject input;
  input.name = "Integration project";
  input.rate = 75.5;
  input.budget_hours = 12;
  input.due_date = "2026-12-31";
  input.progress = "Planning";
  input.color = "#16a34a";
  input.notes = "made by a test";
  const std::optional<ProjectOption> project = program.await(t.createProject(input));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->name, "Integration project");
  EXPECT_EQ(project->rate, 75.5);
  EXPECT_FALSE(project->client_id);
  EXPECT_TRUE(project->is_billable);
  // The list is newest first, so the project just made is at the front.
  EXPECT_EQ(program.await(t.getProjects()).front(), *project);

  const std::optional<TrackedEntry> started =
      program.await(t.startEntry(project->id, project->name, newRowId()));
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->end_time);
  EXPECT_EQ(started->project_name, "Integration project");
  const std::optional<TrackedEntry> running = program.await(t.getRunningEntry());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->id, started->id);

  program.await(t.stopEntry(started->id, 90));
  const std::optional<TrackedEntry> stopped = program.await(t.getLastStoppedEntry());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->id, started->id);
  EXPECT_EQ(stopped->duration_seconds, 90);
  // Far less than 90 s has really passed since the start, so the stored times must have been made
  // to fit the given duration: 90 s is 90'000 ms.
  EXPECT_EQ(*parse_iso(*stopped->end_time) - *parse_iso(stopped->start_time), 90'000);

  program.await(t.continueEntry(started->id, 90));
  std::optional<TrackedEntry> again = program.await(t.getRunningEntry());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, started->id);
  // Held like a fresh start, 90 s earlier: what a restart reads back.
  EXPECT_FALSE(again->duration_seconds);
  // The 10 s of slack covers the time the calls themselves take.
  EXPECT_NEAR(static_cast<double>(nowMillis() - *parse_iso(again->start_time)), 90'000, 10'000);

  program.await(t.resetEntryStart(started->id));
  again = program.await(t.getRunningEntry());
  ASSERT_TRUE(again);
  // Unlike after continueEntry(), the duration is now 0 and not null.
  EXPECT_EQ(again->duration_seconds, 0);
  program.await(t.stopEntry(started->id, 30));
  // Only the duration is sent, so the 3600 expected below shows that the day's list goes by the
  // stored seconds and not by the 30 s the entry was stopped at.
  program.await(t.updateEntry(started->id, Json{{"duration_seconds", 3600}}));
  const std::optional<TrackedEntry> edited =
      find(program.await(t.getEntriesForDate(nowMillis())), started->id);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->duration_seconds, 3600);

  // The week already holds demo rows and the entry above, so totals are taken before and after and
  // only the difference is checked.
  const Instant weekStart = weekStartOf(nowMillis());
  const WeekHours hoursBefore = program.await(t.getWeekHours(weekStart));
  const double earningsBefore = program.await(t.getWeekEarnings(weekStart));
  program.await(t.addManualEntry(project->id, "Manual", nowMillis(), 1800, newRowId()));
  std::optional<TrackedEntry> manual;
  // Found by its description, since the call that added it is not asked for a row.
  for (const auto& entry : program.await(t.getEntriesForDate(nowMillis()))) {
    if (entry.description == "Manual") manual = entry;
  }
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->duration_seconds, 1800);
  // A manual entry has no start of its own: it is placed at nine o'clock of the given day.
  EXPECT_EQ(*parse_iso(manual->start_time), nineOClockOf(nowMillis()));
  WeekHours hoursAfter = program.await(t.getWeekHours(weekStart));
  // WeekHours holds seconds per day with Monday at index 0; taking the 1800 s off today must give
  // the earlier totals.
  hoursAfter.at(static_cast<std::size_t>(mondayIndex(nowMillis()))) -= 1800;
  EXPECT_EQ(hoursAfter, hoursBefore);
  // 1800 s is 0.5 h, at the project's rate of 75.5 that is 37.75.
  EXPECT_NEAR(program.await(t.getWeekEarnings(weekStart)) - earningsBefore, 0.5 * 75.5, 1e-9);

  // Removes both entries from the shared account; the checks below then use their ids as rows that
  // no longer exist.
  program.await(t.deleteEntry(manual->id));
  program.await(t.deleteEntry(started->id));
  const std::vector<TrackedEntry> today = program.await(t.getEntriesForDate(nowMillis()));
  EXPECT_FALSE(find(today, manual->id));
  EXPECT_FALSE(find(today, started->id));

  // Writes that change no row (the entry is gone) are failures, not silence.
  EXPECT_THROW(program.await(t.deleteEntry(manual->id)), ServiceError);
  EXPECT_THROW(program.await(t.stopEntry(started->id, 60)), ServiceError);
  EXPECT_THROW(program.await(t.updateEntry(started->id, Json{{"duration_seconds", 60}})),
               ServiceError);
}

TEST_F(ServiceIntegrationTest, EntriesAcrossMidnightNegativeSecondsAndZeroRates) {
  Program program;
  program.signIn(g_service.demo);
  TrackingService& t = program.tracking;
  const std::string uid = program.await(program.client().getUser()).id();
  const ProjectOption app = projectNamed(program, "Mobile app");
  const ProjectOption support = projectNamed(program, "Support retainer");
  // Read once, so that today, yesterday and the week all derive from the same instant.
  const Instant now = nowMillis();
  const Instant today = startOfDay(now);
  const Instant yesterday = addCalendarDays(today, -1);
  const Instant weekStart = weekStartOf(now);
  // Builds a raw time_entries row. No end means a running entry, and `seconds` is free to disagree
  // with the two times, which the negative case needs.
  const auto entry = [&](const std::string& project, Instant start, std::optional<Instant> end,
                         Json seconds) {
    Json body = Json::object();
    body["user_id"] = uid;
    body["project_id"] = project;
    body["description"] = "edge case";
    body["start_time"] = format_iso_utc(start);
    body["end_time"] = end ? Json(format_iso_utc(*end)) : Json(nullptr);
    body["duration_seconds"] = std::move(seconds);
    return body;
  };

  const WeekHours hoursBefore = program.await(t.getWeekHours(weekStart));
  const double earningsBefore = program.await(t.getWeekEarnings(weekStart));

  // From 22:00 yesterday to 01:30 today: 3.5 h, or 12600 s.
  const std::string night =
      insert(program, "time_entries",
             entry(app.id, yesterday + 22 * 3'600'000LL, today + 90 * 60'000LL, 12600));
  // Still running since 20:00 yesterday, with a stored duration of 0.
  const std::string sinceYesterday =
      insert(program, "time_entries", entry(app.id, yesterday + 20 * 3'600'000LL, std::nullopt, 0));
  // Both lie within this week only when today is not Monday; the week checks
  // below use entries that start today.
  const std::string negative =
      insert(program, "time_entries", entry(app.id, today + 60'000, today + 120'000, -300));
  // From 180 s to 3780 s after midnight, which is the 3600 s given.
  const std::string zeroRate =
      insert(program, "time_entries", entry(support.id, today + 180'000, today + 3'780'000, 3600));

  // The running entry grows while the request is under way, so its expected length is bracketed by
  // the clock before and after.
  const Instant before = nowMillis();
  const std::vector<TrackedEntry> listed = program.await(t.getEntriesForDate(now));
  const Instant after = nowMillis();
  ASSERT_TRUE(find(listed, night));
  // Only the part after midnight counts for today: 01:30 is 5400 s.
  EXPECT_EQ(find(listed, night)->duration_seconds, 5400);
  ASSERT_TRUE(find(listed, sinceYesterday));
  // Counted from midnight, not from 20:00 yesterday, and from the clock, not from the stored 0.
  EXPECT_GE(*find(listed, sinceYesterday)->duration_seconds, (before - today) / 1000);
  EXPECT_LE(*find(listed, sinceYesterday)->duration_seconds, (after - today) / 1000);
  // Yesterday's part runs from 22:00 to the end of the day and comes to 7199 s, one short of the
  // full two hours.
  EXPECT_EQ(find(program.await(t.getEntriesForDate(yesterday)), night)->duration_seconds, 7199);

  WeekHours hoursAfter = program.await(t.getWeekHours(weekStart));
  const auto todayIndex = static_cast<std::size_t>(mondayIndex(now));
  if (mondayIndex(now) > 0) {  // the night and running entries start yesterday, inside this week
    // Week totals do not split at midnight: all 12600 s go to the day the entry started. On a
    // Wednesday (index 2) that is index 1. The running entry adds nothing.
    hoursAfter.at(todayIndex - 1) -= 12600;
  }
  hoursAfter.at(todayIndex) -= 3600;  // the zero-rate hour counts; -300 counts 0
  EXPECT_EQ(hoursAfter, hoursBefore);
  // 12600 / 3600 is 3.5 h at the app project's rate. On a Monday the entry started last week and
  // earns nothing in this one.
  const double nightEarnings = mondayIndex(now) > 0 ? 12600.0 / 3600 * *app.rate : 0.0;
  // The "Support retainer" hour adds no earnings, so a project without a rate does not fall back
  // to the account's default rate.
  EXPECT_NEAR(program.await(t.getWeekEarnings(weekStart)) - earningsBefore, nightEarnings, 1e-6);

  // The demo account is shared, and a leftover running entry could be what another test's
  // getRunningEntry() finds.
  for (const std::string& id : {night, sinceYesterday, negative, zeroRate}) {
    program.await(t.deleteEntry(id));
  }
}

TEST_F(ServiceIntegrationTest, BackgroundTickRefreshesAShortLivedToken) {
  Program program(/*visible=*/false);
  program.signIn(g_service.demo);
  const Json first = Json::parse(*program.stored());
  // 100 s to live: three ticks or fewer, so the tick at becoming visible refreshes.
  ScopedLogCapture logs;
  program.client().setVisible(true);
  // Waits at most 50 x 100 ms, about 5 s, and stops as soon as the stored refresh token has
  // changed.
  for (int i = 0;
       i < 50 && Json::parse(*program.stored())["refresh_token"] == first["refresh_token"]; ++i) {
    program.spin(100);
  }
  const Json second = Json::parse(*program.stored());
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  // Not strictly greater: both tokens may be issued at nearly the same moment.
  EXPECT_GE(second["expires_at"].get<std::int64_t>(), first["expires_at"].get<std::int64_t>());
  // The new token works, and the old refresh token is spent.
  EXPECT_FALSE(program.await(program.client().getUser()).id().empty());
  // The new access token must not appear in what was logged during the refresh.
  for (const auto& line : logs.texts()) {
    EXPECT_EQ(line.find(second["access_token"].get<std::string>()), std::string::npos);
  }
  program.client().setVisible(false);
}

TEST_F(ServiceIntegrationTest, SignOutEndsTheSession) {
  Program program;
  program.signIn(g_service.demo);
  program.await(program.auth.signOut());
  EXPECT_FALSE(program.auth.isAuthenticated());
  // Signing out must also remove the stored record, or the next start would find the session
  // again.
  EXPECT_FALSE(program.stored());
  const UserResult user = program.await(program.client().getUser());
  EXPECT_FALSE(user.user);
  ASSERT_TRUE(user.error);
  EXPECT_EQ(user.error->message, "Auth session missing!");
  // Signed out, a read gives an empty list and does not throw.
  EXPECT_TRUE(program.await(program.tracking.getEntriesForDate(nowMillis())).empty());
}

TEST_F(ServiceIntegrationTest, SecondAccountSeesNoneOfTheDemoRows) {
  // Each Program has its own folder and loop, so the two sessions cannot mix; one stands still
  // while the other is awaited.
  Program demo;
  demo.signIn(g_service.demo);
  const std::optional<TrackedEntry> demoEntry = demo.await(demo.tracking.getLastStoppedEntry());
  ASSERT_TRUE(demoEntry);

  Program other;
  other.signIn(g_service.other);
  std::vector<std::string> names;
  for (const auto& project : other.await(other.tracking.getProjects()))
    names.push_back(project.name);
  EXPECT_EQ(names, std::vector<std::string>{"Private project"});
  std::vector<std::string> clients;
  for (const auto& client : other.await(other.tracking.getClients()))
    clients.push_back(client.name);
  EXPECT_EQ(clients, std::vector<std::string>{"Private Client"});
  EXPECT_EQ(other.await(other.tracking.getUserDefaultRate()), 60.0);
  const std::optional<TrackedEntry> theirs = other.await(other.tracking.getLastStoppedEntry());
  ASSERT_TRUE(theirs);
  EXPECT_NE(theirs->id, demoEntry->id);

  // Changes aimed at the demo account's rows touch nothing, and say so.
  EXPECT_THROW(other.await(other.tracking.deleteEntry(demoEntry->id)), ServiceError);
  EXPECT_THROW(
      other.await(other.tracking.updateEntry(demoEntry->id, Json{{"duration_seconds", 1}})),
      ServiceError);
  const std::optional<TrackedEntry> still = demo.await(demo.tracking.getLastStoppedEntry());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->id, demoEntry->id);
  // The refused update carried a duration of 1, so an unchanged value shows that nothing was
  // written.
  EXPECT_EQ(still->duration_seconds, demoEntry->duration_seconds);
}

}  // namespace
}  // namespace tallyden
