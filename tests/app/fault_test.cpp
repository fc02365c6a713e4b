// The real program against the local service through tools/testenv/fault-proxy,
// which breaks the service's requests on demand: for each kind of fault, the
// user starts, pauses, continues, adds, edits, deletes, creates a project and
// signs out while it lasts, is told what failed, and tries again once the
// network is back. Afterwards the database holds exactly what the user did
// (never two running entries, no lost or doubled seconds) and the panel shows
// it (fixture: e2e_fixture.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

// The proxy, started once for the test binary in front of its service.
class FaultProxy {
 public:
  FaultProxy() {
    const std::string out = "/tmp/tallyden-fault-proxy-" + std::to_string(getpid());
    pid_ = std::stoi(run("setsid " TALLYDEN_FAULT_PROXY " --upstream 127.0.0.1:" +
                         std::to_string(local_service().port) + " >'" + out +
                         "' 2>&1 </dev/null & echo $!"));
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      AppProcess::pause(50);
      std::ifstream in(out);
      std::string word;
      int proxy = 0;
      int control = 0;
      if (in >> word >> proxy >> word >> control) {
        port_ = proxy;
        control_ = control;
      }
    }
    std::remove(out.c_str());
  }
  ~FaultProxy() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // Switches the fault of the requests that arrive from now on.
  [[nodiscard]] std::string set(const std::string& mode) const {
    return run("curl -sS --max-time 5 'http://127.0.0.1:" + std::to_string(control_) + "/fault/" +
               mode + "'");
  }
  [[nodiscard]] int faulted() const { return stat("faulted"); }
  // Waits until no request is on its way (stalled ones count), so that the
  // panel is not redrawn under the pointer by an answer arriving.
  void settle() const {
    for (int i = 0; i < 100 && stat("inflight") != 0; ++i) AppProcess::pause(100);
  }

 private:
  [[nodiscard]] int stat(const char* name) const {
    const auto stats = nlohmann::json::parse(
        run("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(control_) + "/stats"),
        nullptr, false);
    return stats.is_object() ? stats.value(name, -1) : -1;
  }

  int pid_ = -1;
  int port_ = 0;
  int control_ = 0;
};

FaultProxy& proxy() {
  static FaultProxy instance;
  return instance;
}

struct Fault {
  const char* mode;
  // Whether the action fails under it (a slow answer still arrives).
  bool fails;
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.mode;
}

const std::string kRunning = "SELECT count(*) FROM time_entries WHERE end_time IS NULL";

class FaultInjection : public EndToEnd, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_NE(proxy().port(), 0) << "the fault proxy did not start";
    ASSERT_EQ(proxy().set("pass"), "ok pass");
  }
  void TearDown() override {
    (void)proxy().set("pass");
    EndToEnd::TearDown();
  }

  std::unique_ptr<AppProcess> start_via_proxy() {
    auto app = std::make_unique<AppProcess>(std::map<std::string, std::string>{
        {"TALLYDEN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(proxy().port())},
        {"TALLYDEN_PUBLISHABLE_KEY", local_service().key}});
    EXPECT_EQ(app->ask_until(
                  "page", [](auto& a) { return a == "1"; }, seconds(30)),
              "1")
        << app->log();
    return app;
  }

  // Signs in with the demo account, once more when the first try did not
  // reach the panel (on a loaded machine a typed key can go missing).
  void sign_in(AppProcess& app) {
    const std::string panel = "document.querySelector('[data-testid=entries] [data-active]')";
    for (int attempt = 0; attempt < 2; ++attempt) {
      EndToEnd::sign_in(app, local_service().demo.password);
      if (wait_for(app, panel, seconds(40))) return;
    }
    FAIL() << "not signed in: " << app.log();
  }

  // The notice the panel shows ("" without one).
  static std::string notice(AppProcess& app) {
    const nlohmann::json text = eval(
        app,
        "const n = document.querySelector('[data-testid=notice]'); return n ? n.textContent : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }

  // Does ACT under the test's fault. A fault that breaks requests must show a
  // notice holding TOLD; then the network comes back and the user presses
  // Retry. Either way the action has gone through when this returns, and no
  // notice is left. DONE (a JS expression), when given, holds once the change
  // is seen through without a notice, which is right only when the service
  // did the work and just its answer was lost (a delete finds its entry gone).
  void under_fault(AppProcess& app, const std::string& what, const std::function<void()>& act,
                   const std::string& told, const std::string& done = "false") {
    SCOPED_TRACE(what);
    const Fault fault = GetParam();
    const int faulted = proxy().faulted();
    proxy().settle();
    ASSERT_EQ(proxy().set(fault.mode), std::string("ok ") + fault.mode);
    act();
    const std::string told_js =
        "(document.querySelector('[data-testid=notice]') || {})"
        ".textContent?.includes(" +
        quoted(told) + ")";
    if (fault.fails && wait_for(app, told_js + " || (" + done + ")", seconds(45)) &&
        !wait_for(app, told_js, seconds(0))) {
      EXPECT_EQ(std::string(fault.mode), "lost") << what << ": done without a notice";
    } else if (fault.fails) {
      EXPECT_TRUE(wait_for(app, told_js, seconds(0)))
          << what << ": the panel says " << notice(app) << "\n"
          << app.log();
      // Refused connections never reach the proxy to be counted.
      if (std::string(fault.mode) != "refuse") {
        EXPECT_GT(proxy().faulted(), faulted) << "the fault was met";
      }
      EXPECT_LE(std::stoi(sql(kRunning)), 1) << "never two running entries";
      ASSERT_EQ(proxy().set("pass"), "ok pass");
      proxy().settle();
      ASSERT_TRUE(mark(app, "[data-testid=notice] button", "Retry", "retry")) << notice(app);
      press(app, "[data-e2e=retry]");
    }
    EXPECT_TRUE(wait_for(app, "!document.querySelector('[data-testid=notice]')", seconds(45)))
        << what << ": the panel still says " << notice(app) << "\n"
        << app.log();
    ASSERT_EQ(proxy().set("pass"), "ok pass");
  }

  // Clicks the element matching SELECTOR with the pointer (BUTTON, REPEAT
  // times), as EndToEnd::click does, but only once the element is the one
  // under its centre, and again when the press reached something else: the
  // panel redraws as answers arrive, and a row may move under the pointer.
  static void press(AppProcess& app, const std::string& selector, int button = 1, int repeat = 1) {
    const std::string watch =
        "if (!window.__pressWatch) { window.__pressWatch = true;"
        " document.addEventListener('mousedown', e => { window.__pressed ="
        " !!(e.target.closest && e.target.closest(window.__pressSelector)); }, true); }";
    for (int attempt = 0; attempt < 3; ++attempt) {
      const nlohmann::json ready = eval(
          app, watch + " window.__pressed = null; window.__pressSelector = " + quoted(selector) +
                   "; const e = document.querySelector(" + quoted(selector) +
                   "); if (!e) return false; e.scrollIntoView({block: 'nearest'});"
                   " const r = e.getBoundingClientRect();"
                   " const at = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                   " return !!at && e.contains(at);");
      if (ready != true) {
        AppProcess::pause(200);
        continue;
      }
      click(app, selector, button, repeat);
      const std::string pressed = app.ask_until(
          "eval return window.__pressed;", [](auto& a) { return a != "null"; }, seconds(2));
      if (pressed == "true") return;
      // Something else took the press: pressing again could do more harm.
      ASSERT_EQ(pressed, "null") << "the press on " << selector << " reached something else";
    }
    ADD_FAILURE() << "could not press " << selector;
  }

  // Marks the first element matching SELECTOR whose text starts with TEXT as
  // [data-e2e=NAME], for click(); false when there is none.
  static bool mark(AppProcess& app, const std::string& selector, const std::string& text,
                   const std::string& name) {
    return eval(app, "const b = [...document.querySelectorAll(" + quoted(selector) +
                         ")].find(e => e.textContent.trim().startsWith(" + quoted(text) +
                         ")); if (b) b.dataset.e2e = " + quoted(name) + "; return !!b;") == true;
  }

  static std::string row(const std::string& entry) {
    return "document.querySelector('[data-testid=\"row-" + entry + "\"]')";
  }
  static std::string row_active(const std::string& entry, bool active) {
    return row(entry) + " && " + row(entry) + ".dataset.active === '" +
           (active ? "true" : "false") + "'";
  }

  // Fills the add form's duration (or, with NAME, the new project tab) and submits it.
  static void submit_form(AppProcess& app, const std::string& duration, const std::string& name) {
    press(app, "[data-testid=add-button]");
    ASSERT_TRUE(wait_for(app, "document.querySelector('[data-testid=add-form]')"));
    if (name.empty()) {
      press(app, "#f-duration");
      run("xdotool key --clearmodifiers ctrl+a BackSpace");
      type(duration);
    } else {
      press(app, "[data-testid=add-form] [role=tab]:nth-of-type(2)");
      ASSERT_TRUE(wait_for(app, "document.activeElement.id === 'f-name'"));
      type(name);
    }
    press(app, "[data-testid=submit]");
    ASSERT_TRUE(wait_for(app, "!document.querySelector('[data-testid=add-form]')"));
  }
};

TEST_P(FaultInjection, EveryChangeFailsVisiblyAndGoesThroughOnceTheNetworkIsBack) {
  const std::string mode = GetParam().mode;
  stop_running_timers();
  auto app = start_via_proxy();
  ASSERT_NO_FATAL_FAILURE(sign_in(*app));

  // Continue today's shortest entry.
  const std::string entry =
      sql("SELECT id FROM time_entries WHERE start_time >= date_trunc('day', now()) AND "
          "project_id IN (SELECT id FROM projects WHERE status = 'active') "
          "ORDER BY coalesce(duration_seconds, 0), id LIMIT 1");
  ASSERT_FALSE(entry.empty());
  ASSERT_TRUE(wait_for(*app, row(entry)));
  const std::string seconds_before =
      sql("SELECT coalesce(duration_seconds, 0) FROM time_entries WHERE id = '" + entry + "'");
  const std::string continued = sql("SELECT clock_timestamp()");
  under_fault(
      *app, "continue",
      [&] { press(*app, "[data-testid='row-" + entry + "'] [data-role=play-pause]"); },
      "Couldn't continue");
  EXPECT_EQ(wait_sql(kRunning + " AND id = '" + entry + "'", "1"), "1");
  EXPECT_EQ(sql(kRunning), "1");
  EXPECT_TRUE(wait_for(*app, row_active(entry, true)));

  // Pause it: the seconds stored are those it had plus those it ran since the
  // continue, once: none lost, none twice.
  AppProcess::pause(1500);
  under_fault(
      *app, "pause",
      [&] { press(*app, "[data-testid='row-" + entry + "'] [data-role=play-pause]"); },
      "Couldn't pause the timer");
  EXPECT_EQ(wait_sql(kRunning, "0"), "0");
  EXPECT_EQ(sql("SELECT abs(extract(epoch FROM end_time - start_time) - duration_seconds) < 0.001"
                " AND duration_seconds >= " +
                seconds_before + " + 1 AND duration_seconds <= " + seconds_before +
                " + extract(epoch FROM clock_timestamp() - '" + continued +
                "'::timestamptz) + 1 FROM time_entries WHERE id = '" + entry + "'"),
            "t")
      << sql("SELECT start_time, end_time, duration_seconds, " + seconds_before + ", '" +
             continued + "', clock_timestamp() FROM time_entries WHERE id = '" + entry + "'");
  EXPECT_TRUE(wait_for(*app, row_active(entry, false)));

  // Add 1:25 by hand: one entry of 5100 s, not two.
  const std::string ids =
      sql("SELECT coalesce(string_agg(quote_literal(id::text), ','), '''''') FROM time_entries");
  const std::string added = "SELECT id FROM time_entries WHERE id::text NOT IN (" + ids + ")";
  under_fault(
      *app, "add", [&] { submit_form(*app, "1:25", ""); }, "Couldn't add the entry");
  ASSERT_EQ(wait_sql("SELECT count(*), min(duration_seconds) FROM (" + added +
                         ") AS n JOIN time_entries USING (id)",
                     "1|5100"),
            "1|5100")
      << sql("SELECT id, duration_seconds FROM time_entries WHERE id IN (" + added + ")");
  const std::string manual = sql(added);
  EXPECT_TRUE(
      wait_for(*app, row(manual) + " && " + row(manual) +
                         ".querySelector('[data-role=duration]').textContent === '1h 25m'"));

  // Edit its duration to 2:05.
  under_fault(
      *app, "edit",
      [&] {
        const std::string editor = row(manual) + ".querySelector('[data-role=duration-editor]')";
        for (int attempt = 0; attempt < 3 && !wait_for(*app, editor, seconds(attempt == 0 ? 0 : 3));
             ++attempt) {
          press(*app, "[data-testid='row-" + manual + "'] [data-role=duration]", 1, 2);
        }
        if (!wait_for(*app, editor, seconds(3))) screenshot("fault-" + mode + "-editor");
        ASSERT_TRUE(wait_for(*app, editor, seconds(1)));
        run("xdotool key --clearmodifiers ctrl+a BackSpace");
        type("2:05");
        run("xdotool key Return");
      },
      "Couldn't change the entry's duration");
  EXPECT_EQ(
      wait_sql("SELECT duration_seconds FROM time_entries WHERE id = '" + manual + "'", "7500"),
      "7500");
  EXPECT_TRUE(wait_for(*app, row(manual) + " && " + row(manual) +
                                 ".querySelector('[data-role=duration]').textContent === '2h 5m'"));

  // Delete it from its context menu.
  under_fault(
      *app, "delete",
      [&] {
        press(*app, "[data-testid='row-" + manual + "'] [data-role=name]", 3);
        ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=context-menu]')"));
        press(*app, "[data-testid=context-menu] [role=menuitem]");
      },
      "Couldn't delete the entry", "!" + row(manual));
  EXPECT_EQ(wait_sql("SELECT count(*) FROM time_entries WHERE id = '" + manual + "'", "0"), "0");
  EXPECT_TRUE(wait_for(*app, "!" + row(manual)));

  // A new project from the form: made once, and its timer runs.
  const std::string name = "Fault " + mode;
  const std::string project_rows = "SELECT count(*) FROM projects WHERE name = '" + name + "'";
  under_fault(
      *app, "create", [&] { submit_form(*app, "", name); }, "Couldn't create the project");
  EXPECT_EQ(wait_sql(project_rows, "1"), "1");
  const std::string in_project =
      kRunning + " AND project_id = (SELECT id FROM projects WHERE name = '" + name + "')";
  EXPECT_EQ(wait_sql(in_project, "1"), "1");
  EXPECT_EQ(sql(kRunning), "1");
  AppProcess::pause(1000);
  EXPECT_EQ(sql(project_rows), "1") << "the project was made once";

  // Start on today from another day's entry: the new timer is the only one.
  const std::string running_before = sql("SELECT id FROM time_entries WHERE end_time IS NULL");
  ASSERT_FALSE(running_before.empty());
  press(*app, "[data-testid='row-" + running_before + "'] [data-role=play-pause]");
  ASSERT_EQ(wait_sql(kRunning, "0"), "0");
  const std::string other_day = sql("SELECT (extract(isodow FROM now())::int) % 7");
  const std::string earlier =
      sql("WITH made AS (INSERT INTO time_entries (user_id, project_id, description, start_time, "
          "end_time, "
          "duration_seconds) SELECT user_id, id, name, date_trunc('week', now()) + interval '" +
          other_day + " days 10 hours', date_trunc('week', now()) + interval '" + other_day +
          " days 10 hours 30 minutes', 1800 FROM projects WHERE name = '" + name +
          "' RETURNING id) SELECT id FROM made");
  ASSERT_FALSE(earlier.empty());
  press(*app, "[data-testid=day-" + other_day + "]");
  ASSERT_TRUE(wait_for(*app, row(earlier))) << app->log();
  const std::string ids_before_start =
      sql("SELECT coalesce(string_agg(quote_literal(id::text), ','), '''''') FROM time_entries");
  under_fault(
      *app, "start",
      [&] {
        press(*app, "[data-testid='row-" + earlier + "'] [data-role=play-pause]");
        ASSERT_TRUE(wait_for(*app, "document.querySelector('[data-testid=option-popover]')"));
        ASSERT_TRUE(mark(*app, "[data-testid=option-popover] button", "Start on today", "today"));
        press(*app, "[data-e2e=today]");
      },
      "Couldn't start the timer");
  EXPECT_EQ(wait_sql(kRunning, "1"), "1");
  EXPECT_EQ(
      sql("SELECT count(*) FROM time_entries WHERE id::text NOT IN (" + ids_before_start + ")"),
      "1")
      << "one new entry";
  const std::string started = sql("SELECT id FROM time_entries WHERE end_time IS NULL");
  EXPECT_TRUE(wait_for(*app, row_active(started, true))) << app->log();

  // Sign out with the timer running: the stop fails first, and the user stays
  // signed in until it has gone through.
  const auto sign_out = [&] {
    ASSERT_TRUE(mark(*app, "[data-testid=panel-frame] button", "Sign Out", "sign-out"));
    press(*app, "[data-e2e=sign-out]");
  };
  under_fault(*app, "sign out", sign_out, "Couldn't stop the running timer");
  EXPECT_EQ(wait_sql(kRunning, "0"), "0");
  if (GetParam().fails) sign_out();
  EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=signin-view]')")) << app->log();

  // Nothing absurd anywhere.
  EXPECT_EQ(sql("SELECT id, start_time, end_time, duration_seconds FROM time_entries WHERE "
                "duration_seconds < 0 OR (end_time IS NOT NULL AND "
                "abs(extract(epoch FROM end_time - start_time) - duration_seconds) >= 0.001)"),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    ::testing::Values(Fault{"reset", true}, Fault{"refuse", true}, Fault{"5xx", true},
                      Fault{"malformed", true}, Fault{"slow", false}, Fault{"lost", true}),
    [](const ::testing::TestParamInfo<Fault>& fault) {
      return std::string(fault.param.mode == std::string("5xx") ? "ServerError" : fault.param.mode);
    });

// A request that never gets an answer ends at the request time-out (about
// 30 s), as a failure the user is told of; meanwhile later presses wait their
// turn rather than being lost.
class StalledService : public FaultInjection {};

TEST_P(StalledService, AStalledChangeEndsAsAFailureTheUserCanRetry) {
  stop_running_timers();
  auto app = start_via_proxy();
  ASSERT_NO_FATAL_FAILURE(sign_in(*app));
  const std::string entry =
      sql("SELECT id FROM time_entries WHERE start_time >= date_trunc('day', now()) AND "
          "project_id IN (SELECT id FROM projects WHERE status = 'active') "
          "ORDER BY coalesce(duration_seconds, 0), id LIMIT 1");
  ASSERT_TRUE(wait_for(*app, row(entry)));
  const auto play = [&] {
    press(*app, "[data-testid='row-" + entry + "'] [data-role=play-pause]");
  };
  under_fault(*app, "continue", play, "Couldn't continue");
  EXPECT_EQ(wait_sql(kRunning + " AND id = '" + entry + "'", "1"), "1");
  EXPECT_EQ(sql(kRunning), "1");
  under_fault(*app, "pause", play, "Couldn't pause the timer");
  EXPECT_EQ(wait_sql(kRunning, "0"), "0");
  EXPECT_TRUE(wait_for(*app, row_active(entry, false)));
}

INSTANTIATE_TEST_SUITE_P(Stall, StalledService, ::testing::Values(Fault{"stall", true}),
                         [](const ::testing::TestParamInfo<Fault>& fault) {
                           return std::string(fault.param.mode);
                         });

}  // namespace
}  // namespace tallyden::testing
