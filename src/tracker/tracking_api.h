// What the tracker controller needs from the service client: the tracking
// records, the sixteen tracking operations and the sign-in state. The service
// layer implements these; the controller's tests use scripted fakes.
//
// Keys (entry, project, client ids) are opaque text. Fields the service may
// leave out or send as null are optional here, so a sparse row still maps to a
// record and the controller decides what to show for it.
//
// Failure conventions of the operations: the three reads of a day or week
// (getEntriesForDate, getWeekHours, getWeekEarnings) fail by throwing, after
// logging their own line; every other operation reports failure with its empty
// value (an empty list, none) and does not throw. The controller still guards
// every call, so an operation that throws anyway never takes it down.
//
//   std::vector<ProjectOption> projects = co_await api.getProjects();
//   std::optional<TrackedEntry> running = co_await api.getRunningEntry();
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "tracker/change_signal.h"
#include "tracker/time_arithmetic.h"

namespace tallyden {

// One entry of `time_entries` joined with its project and client.
struct TrackedEntry {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> description;
  // ISO 8601 text as the service sent it (may fail to parse).
  std::string start_time;
  std::optional<std::string> end_time;
  std::optional<std::int64_t> duration_seconds;
  bool is_billable = true;
  std::optional<std::string> project_name;
  std::optional<std::string> client_name;
  // Present only when the project has a non-zero rate.
  std::optional<double> rate;
  std::optional<std::string> color;
};

// One active project with its client.
struct ProjectOption {
  std::string id;
  std::string name;
  std::optional<double> rate;
  std::string color;
  bool is_billable = true;
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
};

// One active client, passed on as the row itself.
struct ClientRow {
  std::string id;
  std::string name;
};

// The new project as createProject writes it (the controller fills it from the
// page's ProjectDraft). Optional members are sent as null.
struct ProjectInput {
  std::string name;
  std::string client_id;  // empty: no client (sent as null)
  bool billable = true;
  std::optional<double> rate;
  std::optional<double> budget_hours;
  std::optional<std::string> due_date;
  std::string priority;
  std::string progress;
  std::string color;
  std::optional<std::string> notes;
};

// Seconds per weekday of one week, Monday first.
using WeekSeconds = std::array<std::int64_t, 7>;

class TrackingApi {
 public:
  virtual ~TrackingApi() = default;

  virtual Task<std::vector<ProjectOption>> getProjects() = 0;
  virtual Task<std::vector<ClientRow>> getClients() = 0;
  // Entries of the local day of `date`, newest start first, seconds clipped to
  // the day. Throws on failure.
  virtual Task<std::vector<TrackedEntry>> getEntriesForDate(Instant date) = 0;
  // Throws on failure.
  virtual Task<WeekSeconds> getWeekHours(Instant weekStart) = 0;
  // Throws on failure.
  virtual Task<double> getWeekEarnings(Instant weekStart) = 0;
  virtual Task<std::optional<TrackedEntry>> startEntry(std::string projectId,
                                                       std::string description) = 0;
  virtual Task<void> stopEntry(std::string id, std::int64_t seconds) = 0;
  virtual Task<void> continueEntry(std::string id, std::int64_t seconds) = 0;
  virtual Task<void> resetEntryStart(std::string id) = 0;
  virtual Task<void> addManualEntry(std::string projectId, std::string description, Instant day,
                                    std::int64_t seconds) = 0;
  virtual Task<void> deleteEntry(std::string id) = 0;
  // The controller only ever sets the entry's duration_seconds.
  virtual Task<void> updateEntryDuration(std::string id, std::int64_t durationSeconds) = 0;
  virtual Task<std::optional<ProjectOption>> createProject(ProjectInput input) = 0;
  virtual Task<std::optional<double>> getUserDefaultRate() = 0;
  virtual Task<std::optional<TrackedEntry>> getLastStoppedEntry() = 0;
  virtual Task<std::optional<TrackedEntry>> getRunningEntry() = 0;
};

// The sign-in state the views follow.
class AuthStore {
 public:
  virtual ~AuthStore() = default;

  [[nodiscard]] virtual bool isAuthenticated() const = 0;
  // True until the first session check has finished.
  [[nodiscard]] virtual bool loading() const = 0;

  virtual Task<void> checkSession() = 0;
  // Nothing on success, else the message to show in the sign-in view.
  virtual Task<std::optional<std::string>> signIn(std::string email, std::string password) = 0;
  virtual Task<void> signOut() = 0;

  // Called after isAuthenticated or loading changed.
  virtual Subscription subscribe(std::function<void()> listener) const = 0;
};

}  // namespace tallyden
