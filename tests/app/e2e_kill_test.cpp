// The real program killed (SIGKILL) at random moments of a scripted series of
// start, pause and continue presses, and started again, round after round,
// against the local service: the database never holds two running entries
// nor an entry with negative or absurd seconds, and each start restores the
// running entry with the time it has run (fixture: e2e_fixture.h).
//
// The rounds follow a seeded generator; the seed is printed, and
// TALLYDEN_KILL_SEED (and TALLYDEN_KILL_ROUNDS) replay a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Seconds of a tray time "M:SS" or "H:MM:SS"; -1 when it is none.
int tray_seconds(const std::string& text) {
  int total = 0;
  int part = 0;
  bool digits = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      part = part * 10 + (c - '0');
      digits = true;
    } else if (c == ':' && digits) {
      total = (total + part) * 60;
      part = 0;
      digits = false;
    } else {
      return -1;
    }
  }
  return digits ? total + part : -1;
}

class KillTest : public EndToEnd {
 protected:
  // The demo account's entries, as SQL can filter them.
  std::string demo_entries() const {
    return "time_entries e JOIN auth.users u ON u.id = e.user_id WHERE u.email = '" +
           local_service().demo.email + "'";
  }

  // What must hold whenever the program has been killed: at most one entry
  // runs, and every entry's seconds are sane: never negative, never more than
  // a day, and for a closed one its end minus its start.
  void expect_sane_rows(const std::string& when) {
    EXPECT_LE(std::stoi(sql("SELECT count(*) FROM " + demo_entries() + " AND e.end_time IS NULL")),
              1)
        << when;
    const std::string bad =
        sql("SELECT string_agg(e.id || ' ' || e.start_time || ' ' || coalesce(e.end_time::text, "
            "'running') || ' ' || coalesce(e.duration_seconds::text, 'null'), '; ') FROM " +
            demo_entries() +
            " AND (e.duration_seconds < 0 OR e.duration_seconds > 86400"
            " OR e.start_time > now() + interval '2 seconds'"
            " OR (e.end_time IS NOT NULL AND (e.duration_seconds IS NULL"
            "  OR abs(extract(epoch FROM e.end_time - e.start_time) - e.duration_seconds) > 1)))");
    EXPECT_EQ(bad, "") << when;
  }

  // Each entry's seconds so far (a running one's since its start), and the
  // service's clock, all read at one moment.
  struct Totals {
    double now = 0;
    std::map<std::string, double> seconds;
  };
  Totals totals() const {
    Totals out;
    std::istringstream rows(
        sql("SELECT e.id, extract(epoch FROM now()), CASE WHEN e.end_time IS NULL THEN "
            "extract(epoch FROM now() - e.start_time) ELSE e.duration_seconds END FROM " +
            demo_entries()));
    for (std::string line; std::getline(rows, line);) {
      const auto first = line.find('|');
      const auto second = line.find('|', first + 1);
      out.now = std::stod(line.substr(first + 1, second - first - 1));
      out.seconds[line.substr(0, first)] = std::stod(line.substr(second + 1));
    }
    return out;
  }

  // Between two readings no entry lost time, and none gained more than the
  // time that passed: a kill neither drops nor doubles what was counted. A
  // pause stores the whole seconds the timer showed at its last tick, up to
  // 2 s short of the time since the entry's start.
  static void expect_kept(const Totals& before, const Totals& after, const std::string& when) {
    const double passed = after.now - before.now;
    EXPECT_EQ(after.seconds.size(), before.seconds.size()) << when;
    for (const auto& [id, seconds] : after.seconds) {
      const auto it = before.seconds.find(id);
      const double was = it != before.seconds.end() ? it->second : 0;
      EXPECT_GE(seconds, was - 2) << when << ": " << id << " lost time";
      EXPECT_LE(seconds, was + passed + 1) << when << ": " << id << " gained more than passed";
    }
  }

  // The running entry of the database, or "".
  std::string running_entry() const {
    return sql("SELECT e.id FROM " + demo_entries() + " AND e.end_time IS NULL");
  }

  // Starts the program on `folder` and waits for the panel to show what the
  // database holds: the running entry active with its time so far, or none.
  std::unique_ptr<AppProcess> start_and_check(const std::string& folder, const std::string& when) {
    auto app = start(folder);
    if (wait_for(*app, "document.querySelector('[data-testid=signin-view]')", seconds(2))) {
      // A kill in the middle of a session refresh may cost the session.
      ADD_FAILURE() << when << ": signed out after the kill\n" << app->log();
      sign_in(*app, local_service().demo.password);
    }
    EXPECT_TRUE(wait_for(*app, "document.querySelector('[data-testid=entries] [data-active]')"))
        << when << "\n"
        << app->log();
    const std::string running = running_entry();
    EXPECT_EQ(running.find('\n'), std::string::npos) << when << ": two running entries";
    const std::string active =
        "[...document.querySelectorAll('[data-testid=entries] [data-active=true]')]"
        ".map(r => r.dataset.testid).join(',')";
    EXPECT_TRUE(wait_for(*app, active + " === " + quoted(running.empty() ? "" : "row-" + running)))
        << when << ": the panel's running entry is not the database's " << running << " but "
        << eval(*app, "return " + active + ";");
    if (running.empty()) {
      std::cout << when << ": nothing runs\n";
      return app;
    }

    // The time shown is the time since the entry's start, which a continue
    // moved back by what ran before: nothing lost, nothing counted twice.
    const std::string project = project_of(running);
    const std::string prefix = project + " \u2014 ";
    std::string shown;
    int expected = 0;
    int seen = -1;
    for (int i = 0; i < 20 && seen < 0; ++i) {
      expected = std::stoi(sql("SELECT floor(extract(epoch FROM now() - e.start_time))::int FROM " +
                               demo_entries() + " AND e.id = '" + running + "'"));
      shown = app->ask("tooltip");
      if (shown.starts_with(prefix)) seen = tray_seconds(shown.substr(prefix.size()));
      if (seen < 0) AppProcess::pause(200);
    }
    std::cout << when << ": " << running << " runs for " << expected << " s, the tray says "
              << shown << '\n';
    EXPECT_GE(seen, 0) << when << ": tray says " << shown;
    EXPECT_NEAR(seen, expected, 3) << when << ": tray says " << shown;
    return app;
  }

  // Presses play/pause on a row of today: the running one pauses, another
  // one continues (stopping the running one first).
  static void press(AppProcess& app, const std::string& row) {
    eval(app, "const b = document.querySelector(\"[data-testid='" + row +
                  "'] [data-role=play-pause]\"); if (b) b.click(); return !!b;");
  }
};

TEST_F(KillTest, KilledAtRandomDuringTimerPressesNeverDoublesOrLosesTime) {
  const std::uint64_t seed = from_environment("TALLYDEN_KILL_SEED", std::random_device{}());
  const std::uint64_t rounds = from_environment("TALLYDEN_KILL_ROUNDS", 12);
  std::cout << "kill test: seed " << seed << ", " << rounds << " rounds\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };

  stop_running_timers();
  auto app = start();
  sign_in_to_panel(*app);
  const std::string folder = app->folder();

  for (std::uint64_t round = 1; round <= rounds && !HasFatalFailure(); ++round) {
    const std::string when = "seed " + std::to_string(seed) + ", round " + std::to_string(round);
    const nlohmann::json rows =
        eval(*app,
             "return [...document.querySelectorAll('[data-testid=entries] [data-active]')]"
             ".map(r => r.dataset.testid);");
    ASSERT_TRUE(rows.is_array() && !rows.empty()) << when << ": " << rows;
    const Totals before = totals();
    // One to three presses, each on one of the first three rows, a random
    // while apart; then the kill, often while a press is still on its way to
    // the service.
    const int presses = pick(1, 3);
    for (int i = 0; i < presses; ++i) {
      const auto index =
          static_cast<std::size_t>(pick(0, std::min(2, static_cast<int>(rows.size()) - 1)));
      press(*app, rows[index].get<std::string>());
      std::cout << "press " << rows[index].get<std::string>() << '\n';
      AppProcess::pause(i + 1 < presses ? pick(0, 1500)
                                        : (pick(0, 1) == 0 ? pick(0, 80) : pick(0, 1500)));
    }
    app->kill_hard();
    app.reset();
    expect_sane_rows(when + ", after the kill");
    app = start_and_check(folder, when + ", after the restart");
    expect_kept(before, totals(), when);
  }

  // A last pause, without a kill, closes the running entry with the seconds
  // it ran.
  const std::string running = running_entry();
  if (!running.empty()) {
    press(*app, "row-" + running);
    EXPECT_EQ(wait_sql("SELECT e.end_time IS NOT NULL FROM " + demo_entries() + " AND e.id = '" +
                           running + "'",
                       "t"),
              "t");
  }
  expect_sane_rows("seed " + std::to_string(seed) + ", at the end");
}

}  // namespace
}  // namespace tallyden::testing
