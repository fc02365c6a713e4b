/*
 * Plays the tracking service, the sign-in state and the desktop host in memory, so that tests can
 * drive the controller on a loop and then inspect what it asked for. Tracking operations go
 * through one shared step that logs, waits and may throw; the code after it reads the scripted
 * answers or changes the running state, so a refused call stays in the log but leaves that state
 * alone. Sign-in changes pass through one setter that notifies subscribers. Host operations note
 * the request first, then wait, then answer or fail by their own switches.
 */
#include "tracker/controller_fakes.h"

#include <stdexcept>
#include <utility>

#include "runtime/iso_time.h"
#include "runtime/sleep.h"
#include "tracker/view_state.h"

namespace tallyden {

TrackedEntry entryOf(std::string id, const ProjectOption& p, Millis start,
                     std::optional<std::int64_t> seconds, bool running) {
  TrackedEntry e = entryOfProject(std::move(id), p, format_iso_utc(start), seconds);
  e.description = p.name;
  // Without seconds a finished entry ends where it starts; with 90 it ends 90,000 ms later.
  if (!running) e.end_time = format_iso_utc(start + seconds.value_or(0) * 1000);
  return e;
}

std::vector<std::string> FakeTrackingApi::callsOf(const std::string& name) const {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    // The added space keeps a name from matching a longer one: "get" does not find "getClients",
    // while "stopEntry" finds "stopEntry a 60". The plain comparison catches calls logged without
    // arguments.
    if (call == name || call.rfind(name + " ", 0) == 0) found.push_back(call);
  }
  return found;
}

Task<void> FakeTrackingApi::step(std::string name, std::string call) {
  calls.push_back(std::move(call));
  const auto delay = delays.find(name);
  co_await sleep_for(*loop_, delay == delays.end() ? 0 : delay->second);
  // Looked up after the wait, so a test can still change the outcome of a call in flight; its
  // delay is fixed once the wait begins.
  if (failing.count(name) != 0) throw std::runtime_error(name + " refused");
}

Task<std::vector<ProjectOption>> FakeTrackingApi::getProjects() {
  co_await step("getProjects", "getProjects");
  co_return projects;
}

Task<std::vector<ClientRow>> FakeTrackingApi::getClients() {
  co_await step("getClients", "getClients");
  co_return clients;
}

Task<std::vector<TrackedEntry>> FakeTrackingApi::getEntriesForDate(Instant date) {
  co_await step("getEntriesForDate", "getEntriesForDate " + formatShortDate(date));
  const auto it = entriesByDay.find(startOfDay(date));
  // A day mapped to an empty list answers empty; the fallback is for days missing from the map.
  co_return it == entriesByDay.end() ? dayEntries : it->second;
}

Task<WeekHours> FakeTrackingApi::getWeekHours(Instant weekStart) {
  co_await step("getWeekHours", "getWeekHours " + formatShortDate(weekStart));
  co_return weekSeconds;
}

Task<double> FakeTrackingApi::getWeekEarnings(Instant weekStart) {
  co_await step("getWeekEarnings", "getWeekEarnings " + formatShortDate(weekStart));
  co_return weekEarnings;
}

Task<std::optional<TrackedEntry>> FakeTrackingApi::startEntry(std::string projectId,
                                                              std::string description,
                                                              std::string entryId) {
  // Noted before the step, so a refused insert leaves its id too and a test can compare it with
  // the retry's.
  rowIds.push_back("startEntry " + entryId);
  co_await step("startEntry", "startEntry " + projectId + " " + description);
  if (startReturnsNone) co_return std::nullopt;
  TrackedEntry entry;
  // The row does not take `entryId`. The counter is shared with createProject: from 1, a start and
  // then a project give "new-1" and "p-new-2".
  entry.id = "new-" + std::to_string(nextId++);
  runningIds.insert(entry.id);
  entry.project_id = projectId;
  entry.description = description;
  co_return entry;
}

Task<void> FakeTrackingApi::stopEntry(std::string id, std::int64_t seconds) {
  co_await step("stopEntry", "stopEntry " + id + " " + std::to_string(seconds));
  // Stopping some other id leaves the running entry in place.
  if (runningEntry.has_value() && runningEntry->id == id) runningEntry.reset();
  runningIds.erase(id);
}

Task<void> FakeTrackingApi::continueEntry(std::string id, std::int64_t seconds) {
  co_await step("continueEntry", "continueEntry " + id + " " + std::to_string(seconds));
  // Held as the service holds it: running from now - seconds, nothing stored.
  std::optional<TrackedEntry> found;
  for (const TrackedEntry& e : dayEntries) {
    if (e.id == id) found = e;
  }
  for (const auto& day : entriesByDay) {
    for (const TrackedEntry& e : day.second) {
      // The search does not end at a match, so a row in `entriesByDay` wins over one with the same
      // id in `dayEntries`. It is a copy: the seeded lists keep their stored times.
      if (e.id == id) found = e;
    }
  }
  // An unknown id still counts as a successful call, but nothing starts running.
  if (!found.has_value()) co_return;
  // With 90 seconds the start lies 90,000 ms before now, so the elapsed time resumes at 90;
  // negative seconds count as 0.
  found->start_time = format_iso_utc(loop_->now() - std::max<std::int64_t>(0, seconds) * 1000);
  found->end_time.reset();
  found->duration_seconds.reset();
  found->stored_seconds.reset();
  runningEntry = std::move(found);
  runningIds.insert(id);
}

Task<void> FakeTrackingApi::resetEntryStart(std::string id) {
  co_await step("resetEntryStart", "resetEntryStart " + id);
}

Task<void> FakeTrackingApi::addManualEntry(std::string projectId, std::string description,
                                           Instant day, std::int64_t seconds, std::string entryId) {
  rowIds.push_back("addManualEntry " + entryId);
  co_await step("addManualEntry", "addManualEntry " + projectId + " " + description + " " +
                                      formatShortDate(day) + " " + std::to_string(seconds));
}

Task<void> FakeTrackingApi::deleteEntry(std::string id) {
  co_await step("deleteEntry", "deleteEntry " + id);
  // The seeded day lists are untouched, so a re-read still returns the row until the test removes
  // it.
  runningIds.erase(id);
}

Task<void> FakeTrackingApi::updateEntry(std::string id, Json fields) {
  co_await step("updateEntry", "updateEntry " + id + " " + fields.dump());
}

Task<std::optional<ProjectOption>> FakeTrackingApi::createProject(NewProject input) {
  rowIds.push_back("createProject " + input.id);
  co_await step("createProject", "createProject " + input.name);
  // Kept even when the answer is none; after a refusal the previous input remains.
  lastProjectInput = input;
  if (createReturnsNone) co_return std::nullopt;
  ProjectOption project;
  project.id = "p-new-" + std::to_string(nextId++);
  project.name = input.name;
  project.rate = input.rate;
  project.color = input.color;
  project.is_billable = input.billable;
  if (!input.client_id.empty()) project.client_id = input.client_id;
  co_return project;
}

Task<std::optional<double>> FakeTrackingApi::getUserDefaultRate() {
  co_await step("getUserDefaultRate", "getUserDefaultRate");
  co_return defaultRate;
}

Task<std::optional<TrackedEntry>> FakeTrackingApi::getLastStoppedEntry() {
  co_await step("getLastStoppedEntry", "getLastStoppedEntry");
  co_return lastStoppedEntry;
}

Task<std::optional<TrackedEntry>> FakeTrackingApi::getRunningEntry() {
  co_await step("getRunningEntry", "getRunningEntry");
  if (runningEntry.has_value()) runningIds.insert(runningEntry->id);
  co_return runningEntry;
}

void FakeAuthStore::set(bool authenticated, bool loading) {
  authenticated_ = authenticated;
  loading_ = loading;
  // Runs after both fields are set, so listeners read the new pair, and also when neither value
  // changed.
  changed_.notify();
}

Task<void> FakeAuthStore::checkSession() {
  co_await sleep_for(loop_, 0);
  set(sessionStored, false);
}

Task<std::optional<std::string>> FakeAuthStore::signIn(std::string email, std::string password) {
  co_await sleep_for(loop_, 0);
  // The scripted refusal comes before the check for empty fields; either one returns without
  // notifying subscribers.
  if (signInRefusal.has_value()) co_return signInRefusal;
  if (email.empty() || password.empty()) co_return std::string("missing email or password");
  set(true, loading_);
  co_return std::nullopt;
}

Task<void> FakeAuthStore::signOut() {
  ++signOutCalls;
  co_await sleep_for(loop_, 0);
  set(false, loading_);
}

Task<double> FakeDesktopHost::getIdleTime() {
  ++idleCalls;
  co_await sleep_for(loop_, idleDelay);
  if (!idleSeconds.has_value()) throw std::runtime_error("get_idle_time failed");
  co_return *idleSeconds;
}

Task<std::optional<TrayHandle>> FakeDesktopHost::trayGetById(std::string id) {
  commands.push_back("get_by_id " + id);
  co_await sleep_for(loop_, trayDelay);
  // Any other id finds no icon, whatever `trayHandle` holds.
  if (id != "control-tray-v2") co_return std::nullopt;
  co_return trayHandle;
}

Task<void> FakeDesktopHost::traySetTooltip(TrayHandle rid, std::string tooltip) {
  commands.push_back("set_tooltip " + std::to_string(rid) + " " + tooltip);
  co_await sleep_for(loop_, trayDelay);
  if (trayFails) throw std::runtime_error("tray icon not found");
  // Reached only on success: `commands` lists attempts, `tooltips` those that went through.
  tooltips.push_back(std::move(tooltip));
}

// Does not look at `trayFails`, so a test can fail tooltips while visibility changes still
// succeed.
Task<void> FakeDesktopHost::traySetVisible(TrayHandle rid, bool visible) {
  commands.push_back("set_visible " + std::to_string(rid) + (visible ? " true" : " false"));
  co_await sleep_for(loop_, trayDelay);
}

Task<void> FakeDesktopHost::openUrl(std::string url) {
  // Logged before the possible failure, so the requested address can be checked either way.
  commands.push_back("open_url " + url);
  co_await sleep_for(loop_, 0);
  if (openUrlFails) throw std::runtime_error("no browser");
}

}  // namespace tallyden
