// Every read and write of tracking data: time entries, projects, clients and
// the user's default rate, as the records the controller works with.
//
// TrackingApi is what the controller calls (tests of the controller use a
// fake); TrackingService implements it over the ServiceClient. Operations that
// need the user fetch it afresh; with no user they make no data request and
// return their "empty" value. Read failures are returned as empty values and
// logged with fixed labels, except getEntriesForDate, getWeekHours and
// getWeekEarnings, which log and then throw ServiceError (also when the user
// lookup itself failed). Every write that returns nothing (stop, continue,
// reset, add, delete, update) throws ServiceError when it did not reach the
// service, was refused, or changed no row; startEntry and createProject answer
// none instead.
//
// The three inserts (startEntry, addManualEntry, createProject) take the new
// row's id from the caller (newRowId()), who sends the same id again when the
// user retries the change: when the first try reached the service and only
// its answer was lost, the retry finds that row instead of making a second.
//
//   TrackingService tracking(client);
//   std::vector<TrackedEntry> today = co_await tracking.getEntriesForDate(loop.now());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/calendar.h"
#include "runtime/task.h"
#include "service/rest_query.h"
#include "service/wire.h"

namespace tallyden {

class ServiceClient;

// One time entry with its project and client.
struct TrackedEntry {
  std::string id;
  std::string project_id;
  std::optional<std::string> description;
  std::string start_time;               // ISO 8601 as stored
  std::optional<std::string> end_time;  // none while running
  std::optional<std::int64_t> duration_seconds;
  // duration_seconds as stored, also where the day list clipped it to the day.
  std::optional<std::int64_t> stored_seconds;
  bool is_billable = false;
  std::optional<std::string> project_name;
  std::optional<std::string> client_name;
  std::optional<double> rate;  // none when absent or zero
  std::optional<std::string> color;

  friend bool operator==(const TrackedEntry&, const TrackedEntry&) = default;
};

// One active project with its client.
struct ProjectOption {
  std::string id;
  std::string name;
  std::optional<double> rate;  // none when absent or zero
  std::string color;
  bool is_billable = false;
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;

  friend bool operator==(const ProjectOption&, const ProjectOption&) = default;
};

struct ClientRow {
  std::string id;
  std::string name;

  friend bool operator==(const ClientRow&, const ClientRow&) = default;
};

// What createProject writes (besides user_id and status). Absent optional
// values are sent as null.
struct NewProject {
  std::string id;  // the new row's id (newRowId()); empty: the service picks one
  std::string name;
  std::string client_id;  // empty: no client (sent as null)
  bool billable = true;
  std::optional<double> rate;
  std::optional<double> budget_hours;
  std::optional<std::string> due_date;  // YYYY-MM-DD
  std::string priority = "P3";
  std::string progress;
  std::string color;
  std::optional<std::string> notes;
};

// Seconds per local weekday of a week, Monday first.
using WeekHours = std::array<std::int64_t, 7>;

// Thrown by the three reads that fail instead of returning an empty value, and
// by the writes that did not take effect.
class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(RestError error)
      : std::runtime_error(error.describe()), error_(std::move(error)) {}
  [[nodiscard]] const RestError& error() const { return error_; }

 private:
  RestError error_;
};

class TrackingApi {
 public:
  virtual ~TrackingApi() = default;

  // Active projects, newest first; errors give the rows received or none.
  virtual Task<std::vector<ProjectOption>> getProjects() = 0;
  // Active clients by name; errors give the rows received or none.
  virtual Task<std::vector<ClientRow>> getClients() = 0;
  // The user's entries touching the local day of `date`, newest start first,
  // with seconds clipped to the day when they reach outside it.
  virtual Task<std::vector<TrackedEntry>> getEntriesForDate(Instant date) = 0;
  // Seconds per weekday of the entries starting in the week.
  virtual Task<WeekHours> getWeekHours(Instant weekStart) = 0;
  // Unrounded earnings of the entries starting in the week.
  virtual Task<double> getWeekEarnings(Instant weekStart) = 0;
  // A running entry started now, with id `entryId` (empty: the service picks
  // one); none on any failure.
  virtual Task<std::optional<TrackedEntry>> startEntry(std::string projectId,
                                                       std::string description,
                                                       std::string entryId) = 0;
  // Ends the entry at its start + max(0, seconds).
  virtual Task<void> stopEntry(std::string id, std::int64_t seconds) = 0;
  // Makes the entry run again with max(0, seconds) already counted: it runs
  // from now minus those seconds, as a running entry always runs from its
  // start, so its timer can be read back from the service after a restart.
  virtual Task<void> continueEntry(std::string id, std::int64_t seconds) = 0;
  // Restarts the entry now with 0 seconds.
  virtual Task<void> resetEntryStart(std::string id) = 0;
  // A finished entry of `seconds` at local 09:00 of `day`, with id `entryId`.
  virtual Task<void> addManualEntry(std::string projectId, std::string description, Instant day,
                                    std::int64_t seconds, std::string entryId) = 0;
  // Every write without a result throws when it did not take effect.
  virtual Task<void> deleteEntry(std::string id) = 0;
  // Writes `fields` (an object) to the entry.
  virtual Task<void> updateEntry(std::string id, Json fields) = 0;
  virtual Task<std::optional<ProjectOption>> createProject(NewProject input) = 0;
  virtual Task<std::optional<double>> getUserDefaultRate() = 0;
  virtual Task<std::optional<TrackedEntry>> getLastStoppedEntry() = 0;
  // The running entry or none; throws ServiceError when that is not known.
  virtual Task<std::optional<TrackedEntry>> getRunningEntry() = 0;
};

class TrackingService final : public TrackingApi {
 public:
  explicit TrackingService(ServiceClient& client) : client_(&client) {}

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
  // The signed-in user's id, asked of the service; empty without a user.
  Task<std::string> userId();
  // The same, but a lookup that failed (no answer, a refusal other than "no
  // session") is logged under `label` and thrown as ServiceError.
  Task<std::string> requireUserId(const char* label);
  // Sends a write that asks for the changed rows back; an error, or no row
  // changed, is logged under `label` and thrown as ServiceError.
  Task<void> change(RestQuery query, const char* label);
  Task<std::optional<TrackedEntry>> latestEntry(bool running);
  // After an insert of row `id` into `table` was refused with `refusalCode`:
  // whether it was refused because the row is there already (a retry of an
  // insert whose answer was lost), and then the row as `columns` select it.
  Task<std::optional<Json>> alreadyInserted(std::string refusalCode, const char* table,
                                            std::string id, const char* columns);

  ServiceClient* client_;
};

// Select lists of entries and of projects.
inline constexpr const char* kEntrySelect = "*, projects(name, rate, color, clients(name))";
inline constexpr const char* kProjectSelect =
    "id, name, rate, color, billable, client_id, clients(id, name)";

// A fresh id for a row this program inserts: a random (version 4) UUID.
std::string newRowId();

// Row mappings (exposed for tests).
std::optional<TrackedEntry> toTrackedEntry(const Json& row);
std::optional<ProjectOption> toProjectOption(const Json& row);
// A rate as a number: numbers and numeric text; none when absent, zero or not a number.
std::optional<double> rateOf(const Json& value);
// Local 09:00:00.000 of the calendar day of `day`.
Instant nineOClockOf(Instant day);

}  // namespace tallyden
