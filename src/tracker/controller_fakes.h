// Scripted stand-ins for what the tracker controller talks to: the tracking
// service, the sign-in state, the host and the chime player. Each operation
// waits its scripted delay on the loop (0 by default: it still yields once),
// records itself in `calls` and then answers from the public fields, or
// throws when its name is in `failing`.
//
//   VirtualLoop loop;
//   FakeTrackingApi api(loop);
//   api.projects = {acme};
//   api.delays["startEntry"] = 500;
//   api.failing.insert("getWeekHours");
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "feedback/chime.h"
#include "runtime/change_signal.h"
#include "runtime/loop.h"
#include "tracker/desktop_host.h"
#include "tracker/tracking_api.h"

namespace tallyden {

// An entry of project `p` (its name as the description, its client, rate,
// colour and billing) starting at `start` with `seconds` stored; it has an
// end, start + seconds, unless it is `running`.
TrackedEntry entryOf(std::string id, const ProjectOption& p, Millis start,
                     std::optional<std::int64_t> seconds, bool running = false);

class FakeTrackingApi final : public TrackingApi {
 public:
  explicit FakeTrackingApi(Loop& loop) : loop_(&loop) {}

  // Answers.
  std::vector<ProjectOption> projects;
  std::vector<ClientRow> clients;
  // Entries per day (local 00:00 of the day); other days answer `dayEntries`.
  std::map<Instant, std::vector<TrackedEntry>> entriesByDay;
  std::vector<TrackedEntry> dayEntries;
  WeekHours weekSeconds{};
  double weekEarnings = 0;
  std::optional<TrackedEntry> runningEntry;
  std::optional<TrackedEntry> lastStoppedEntry;
  std::optional<double> defaultRate;
  // Ids given to started entries and created projects, in turn.
  int nextId = 1;
  // Whether startEntry / createProject answer none.
  bool startReturnsNone = false;
  bool createReturnsNone = false;

  // Script.
  std::map<std::string, Millis> delays;
  std::set<std::string> failing;

  // The entries the service holds as running: the seeded running entry once
  // read, then as started, continued, stopped and deleted.
  std::set<std::string> runningIds;

  // Record: one line per call, "name arg arg".
  std::vector<std::string> calls;
  std::optional<NewProject> lastProjectInput;
  // The new row ids the inserts were given, "startEntry <id>" and so on.
  std::vector<std::string> rowIds;
  // Calls whose name is `name`.
  [[nodiscard]] std::vector<std::string> callsOf(const std::string& name) const;

  Task<std::vector<ProjectOption>> getProjects() override;
  Task<std::vector<ClientRow>> getClients() override;
  Task<std::vector<TrackedEntry>> getEntriesForDate(Instant date) override;
  Task<WeekHours> getWeekHours(Instant weekStart) override;
  Task<double> getWeekEarnings(Instant weekStart) override;
  Task<std::optional<TrackedEntry>> startEntry(std::string projectId, std::string description,
                                               std::string entryId) override;
  Task<void> stopEntry(std::string id, std::int64_t seconds) override;
  Task<void> continueEntry(std::string id, std::int64_t seconds) override;
  Task<void> resetEntryStart(std::string id) override;
  Task<void> addManualEntry(std::string projectId, std::string description, Instant day,
                            std::int64_t seconds, std::string entryId) override;
  Task<void> deleteEntry(std::string id) override;
  Task<void> updateEntry(std::string id, Json fields) override;
  Task<std::optional<ProjectOption>> createProject(NewProject input) override;
  Task<std::optional<double>> getUserDefaultRate() override;
  Task<std::optional<TrackedEntry>> getLastStoppedEntry() override;
  Task<std::optional<TrackedEntry>> getRunningEntry() override;

 private:
  // Records `call`, waits the delay of `name`, throws when it fails.
  Task<void> step(std::string name, std::string call);

  Loop* loop_;
};

class FakeAuthStore final : public SignInState {
 public:
  explicit FakeAuthStore(Loop& loop) : loop_(loop) {}

  // A session is stored: checkSession signs in.
  bool sessionStored = false;
  // signIn's refusal message, or none to accept.
  std::optional<std::string> signInRefusal;
  int signOutCalls = 0;

  [[nodiscard]] bool isAuthenticated() const override { return authenticated_; }
  [[nodiscard]] bool loading() const override { return loading_; }
  Task<void> checkSession() override;
  Task<std::optional<std::string>> signIn(std::string email, std::string password) override;
  Task<void> signOut() override;
  Subscription subscribe(std::function<void()> listener) const override {
    return changed_.subscribe(std::move(listener));
  }

  // Sets the state directly (a lost session, a test's shortcut).
  void set(bool authenticated, bool loading);

 private:
  Loop& loop_;
  bool authenticated_ = false;
  bool loading_ = true;
  ChangeSignal changed_;
};

class FakeDesktopHost final : public DesktopHost {
 public:
  explicit FakeDesktopHost(Loop& loop) : loop_(loop) {}

  // get_idle_time's answer; none: the command fails.
  std::optional<double> idleSeconds = 0;
  bool idleAvailable = true;
  Millis idleDelay = 0;
  int idleCalls = 0;
  // The tray icon's handle; none: no icon with that id.
  std::optional<TrayHandle> trayHandle = 7;
  Millis trayDelay = 0;
  bool trayFails = false;
  // Commands received, in order: "set_tooltip 7 Acme — 0:59", "set_visible 7 true",
  // "get_by_id control-tray-v2", "open_url https://...".
  std::vector<std::string> commands;
  // Tooltips set, in order.
  std::vector<std::string> tooltips;
  bool openUrlFails = false;

  Task<double> getIdleTime() override;
  Task<std::optional<TrayHandle>> trayGetById(std::string id) override;
  Task<void> traySetTooltip(TrayHandle rid, std::string tooltip) override;
  Task<void> traySetVisible(TrayHandle rid, bool visible) override;
  Task<void> openUrl(std::string url) override;
  [[nodiscard]] bool idleDetectionAvailable() const override { return idleAvailable; }

 private:
  Loop& loop_;
};

class FakeChimePlayer final : public ChimePlayer {
 public:
  int starts = 0;
  int stops = 0;
  void playStartChime() override { ++starts; }
  void playStopChime() override { ++stops; }
};

}  // namespace tallyden
