/*
 * Turns tracking operations into REST queries on the tables time_entries, projects, clients and
 * profiles, and the JSON rows that come back into typed records. An operation that needs the user
 * looks up the id first and, without one, returns an empty value or throws before any data
 * request. Answers then pass through tolerant readers, where a missing or mistyped field becomes
 * none or a default instead of an error. Updates and deletes end in change(), which insists on
 * changed rows; inserts check their own errors, because a taken id can mean an earlier try
 * succeeded. The service holds nothing but its client pointer, so no answer is cached. Instants
 * count milliseconds and durations whole seconds, hence the factors of 1000.
 */
#include "service/tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "runtime/iso_time.h"
#include "runtime/log.h"
#include "service/service_client.h"

namespace tallyden {
namespace {

// An empty string is still a value. A member of another type, such as null or a number, reads the
// same as an absent one.
std::optional<std::string> optionalText(const Json& row, const char* name) {
  const auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A JSON number, or text that reads wholly as a number.
std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    // NaN or infinity would spread through later sums and comparisons, so it counts as no number.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (value.is_string()) return parseDecimal(value.get<std::string>());
  return std::nullopt;
}

// Longest duration read from the service (a century): beyond it a number is
// not a duration, and its milliseconds would not fit.
constexpr std::int64_t kLongestSeconds = 3'155'760'000;

// A stored duration in whole seconds; none when absent, not a number or out
// of range.
std::optional<std::int64_t> durationOf(const Json& value) {
  // The number 5400 and the text "5400" give the same duration, while 3155760001 is one past the
  // bound and gives none.
  const auto number = numberOf(value);
  if (!number) return std::nullopt;
  return wholeWithin(*number, -kLongestSeconds, kLongestSeconds);
}

// Stored seconds: null, absent or unreadable read as 0.
std::int64_t secondsOf(const Json& row) {
  const auto it = row.find("duration_seconds");
  if (it == row.end()) return 0;
  // A JSON null gets past find() and becomes 0 here, since numberOf accepts only numbers and text.
  return durationOf(*it).value_or(0);
}

// The pointer leads into `row` and is valid only while that row lives unchanged. A member holding
// JSON null still gives a non-null pointer, so callers check the type as well.
const Json* member(const Json& row, const char* name) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &*it;
}

std::string iso(Instant instant) {
  return format_iso_utc(instant);
}

// A value for a JSON body, null when absent.
Json orNull(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : Json(nullptr);
}
Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The rows of an answer; none when it is not a list.
std::vector<Json> rowsOf(const RestResult& result) {
  // The rows are copied out of the answer. Callers loop directly over the returned temporary,
  // which the range-for keeps alive until the loop ends. An error in the result is not looked at,
  // so a caller that must tell failure from an empty list checks it first.
  std::vector<Json> rows;
  if (result.data && result.data->is_array()) {
    for (const auto& row : *result.data) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// ---- mappings ----

std::optional<double> rateOf(const Json& value) {
  const auto number = numberOf(value);
  // Zero means "no rate set", so 0 and the text "0" both give none.
  if (!number || *number == 0) return std::nullopt;
  return number;
}

std::optional<TrackedEntry> toTrackedEntry(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  TrackedEntry entry;
  // An absent id is passed on as JSON null, and an id without a text form becomes an empty string.
  // The row is kept either way; only a row that is not an object is rejected.
  entry.id = keyText(row.value("id", Json())).value_or("");
  entry.project_id = keyText(row.value("project_id", Json())).value_or("");
  entry.description = optionalText(row, "description");
  entry.start_time = optionalText(row, "start_time").value_or("");
  entry.end_time = optionalText(row, "end_time");
  if (const Json* seconds = member(row, "duration_seconds")) {
    entry.duration_seconds = durationOf(*seconds);
  }
  // Copied before getEntriesForDate can replace duration_seconds: an entry of 7200 seconds with
  // 1800 of them in the day then shows 1800 and still keeps 7200 here.
  entry.stored_seconds = entry.duration_seconds;
  const Json* billable = member(row, "billable");
  // Only a JSON true counts as billable; null, 1 or the text "true" gives false.
  entry.is_billable = billable != nullptr && billable->is_boolean() && billable->get<bool>();
  const Json* project = member(row, "projects");
  // Without an embedded project object the name, rate, color and client stay none, and the entry
  // is still returned.
  if (project != nullptr && project->is_object()) {
    entry.project_name = optionalText(*project, "name");
    if (const Json* rate = member(*project, "rate")) entry.rate = rateOf(*rate);
    entry.color = optionalText(*project, "color");
    const Json* client = member(*project, "clients");
    if (client != nullptr && client->is_object()) entry.client_name = optionalText(*client, "name");
  }
  return entry;
}

std::optional<ProjectOption> toProjectOption(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  ProjectOption project;
  project.id = keyText(row.value("id", Json())).value_or("");
  project.name = optionalText(row, "name").value_or("");
  if (const Json* rate = member(row, "rate")) project.rate = rateOf(*rate);
  project.color = optionalText(row, "color").value_or("");
  const Json* billable = member(row, "billable");
  project.is_billable = billable != nullptr && billable->is_boolean() && billable->get<bool>();
  const Json* client = member(row, "clients");
  if (client != nullptr && client->is_object()) {
    if (const Json* id = member(*client, "id")) project.client_id = keyText(*id);
    project.client_name = optionalText(*client, "name");
  }
  return project;
}

std::string newRowId() {
  // Seeded once from the system's randomness; ids only need to be unique.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  // The engine is thread_local, so calls on different threads share no state and need no lock.
  std::array<std::uint64_t, 2> bits{engine(), engine()};
  // The low 16 bits print as the third group, whose first hex digit must be 4: 9abc becomes 4abc.
  bits[0] = (bits[0] & ~std::uint64_t{0xF000}) | 0x4000;                       // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b: f123 becomes b123.
  bits[1] = (bits[1] & ~(std::uint64_t{3} << 62)) | (std::uint64_t{2} << 62);  // variant 1
  // Room for 32 hex digits, 4 hyphens and the terminating null.
  std::array<char, 37> text{};
  std::snprintf(text.data(), text.size(), "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(bits[0] >> 32),
                static_cast<unsigned long long>((bits[0] >> 16) & 0xFFFF),
                static_cast<unsigned long long>(bits[0] & 0xFFFF),
                static_cast<unsigned long long>(bits[1] >> 48),
                static_cast<unsigned long long>(bits[1] & 0xFFFFFFFFFFFFULL));
  return text.data();
}

// `day` may be any moment of the day, since it is taken back to the start of the day first.
Instant nineOClockOf(Instant day) {
  return atLocalTimeOfDay(startOfDay(day), 9, 0, 0);
}

// ---- operations ----

Task<std::string> TrackingService::userId() {
  // The lookup's error is not examined here, so callers go by the id alone and treat a failed
  // lookup like being signed out. Operations that must tell the two apart use requireUserId.
  const UserResult user = co_await client_->getUser();
  co_return user.id();
}

Task<std::string> TrackingService::requireUserId(const char* label) {
  const UserResult user = co_await client_->getUser();
  // Signed out is an answer ("no data"); a lookup that failed is not, so the
  // caller keeps what it showed instead of taking empty results for the truth.
  if (user.error && !user.error->sessionMissing()) {
    RestError error{user.error->message, "", "", user.error->code};
    // The log line has to come before the throw, which moves the error away.
    log::error(label, error.describe());
    throw ServiceError(std::move(error));
  }
  co_return user.id();
}

// The query must carry a select(), as all callers here do with "id"; without returned rows a
// successful write would be taken for one that changed nothing. The query is taken by value so
// that the suspended coroutine owns it, whereas `label` is only pointed to and has to outlive the
// call, as the string literals passed here do.
Task<void> TrackingService::change(RestQuery query, const char* label) {
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error(label, result.error->describe());
    throw ServiceError(*result.error);
  }
  // The changed rows come back (return=representation): none means nothing
  // was written, e.g. the row is gone or belongs to someone else.
  if (!result.data || !result.data->is_array() || result.data->empty()) {
    RestError error{"No row was changed", "", "", ""};
    log::error(label, error.describe());
    throw ServiceError(std::move(error));
  }
}

Task<std::vector<ProjectOption>> TrackingService::getProjects() {
  RestQuery query = client_->from("projects");
  query.select(kProjectSelect).eq("status", "active").order("created_at", /*ascending=*/false);
  const RestResult result = co_await query.send();
  std::vector<ProjectOption> projects;
  // A failed read is not thrown: the list is then just what arrived, possibly empty. Entries that
  // are not objects are dropped.
  for (const Json& row : rowsOf(result)) {
    if (auto project = toProjectOption(row)) projects.push_back(std::move(*project));
  }
  co_return projects;
}

Task<std::vector<ClientRow>> TrackingService::getClients() {
  RestQuery query = client_->from("clients");
  query.select("id, name").eq("status", "active").order("name");
  const RestResult result = co_await query.send();
  std::vector<ClientRow> clients;
  for (const Json& row : rowsOf(result)) {
    if (!row.is_object()) continue;
    clients.push_back(
        {keyText(row.value("id", Json())).value_or(""), optionalText(row, "name").value_or("")});
  }
  co_return clients;
}

Task<std::vector<TrackedEntry>> TrackingService::getEntriesForDate(Instant date) {
  const std::string uid = co_await requireUserId("getEntriesForDate error:");
  if (uid.empty()) co_return std::vector<TrackedEntry>{};
  const Window day = dayWindow(date);
  RestQuery query = client_->from("time_entries");
  // Two conditions select every entry that overlaps the day: it starts no later than the day's
  // end, and it ends no earlier than the day's start or has not ended. An entry from 23:00 the
  // evening before until 00:30 is therefore included, though its start lies outside the day.
  query.select(kEntrySelect)
      .eq("user_id", uid)
      .lte("start_time", iso(day.end))
      .orFilter("end_time.gte." + iso(day.start) + ",end_time.is.null")
      .order("start_time", /*ascending=*/false);
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error("getEntriesForDate error:", result.error->describe());
    throw ServiceError(*result.error);
  }
  const Instant now = client_->loop().now();  // one "now" for the whole list
  std::vector<TrackedEntry> entries;
  for (const Json& row : rowsOf(result)) {
    std::optional<TrackedEntry> entry = toTrackedEntry(row);
    if (!entry) continue;
    const std::optional<Instant> start = parse_iso(entry->start_time);
    // A running entry is measured up to now. An end that is present but unreadable gives none,
    // which leads to the stored seconds below.
    const std::optional<Instant> end = entry->end_time ? parse_iso(*entry->end_time) : now;
    // Only an entry that reaches over an edge of the day is recomputed: 23:00 to 00:30 counts 1800
    // seconds on the second day. This uses the start and end times, as the stored total cannot say
    // how much of it fell in the day.
    if (start && end && (*start < day.start || *end > day.end)) {
      entry->duration_seconds = clipToWindow(*start, *end, day);
    } else {
      // Entries wholly inside the day, or with an unreadable time, keep the stored seconds, and
      // null becomes 0. In this list duration_seconds is thus set even where stored_seconds is
      // none.
      entry->duration_seconds = secondsOf(row);
    }
    entries.push_back(std::move(*entry));
  }
  co_return entries;
}

// An entry counts in full on the weekday it starts, with no split at midnight: Monday 23:00 to
// Tuesday 01:00 adds 7200 to Monday. The day list clips instead, so the two can differ for such
// entries.
Task<WeekHours> TrackingService::getWeekHours(Instant weekStart) {
  WeekHours hours{};
  const std::string uid = co_await requireUserId("getWeekHours error:");
  if (uid.empty()) co_return hours;
  const Window week = weekWindow(weekStart);
  RestQuery query = client_->from("time_entries");
  query.select("start_time, duration_seconds")
      .eq("user_id", uid)
      .gte("start_time", iso(week.start))
      .lte("start_time", iso(week.end));
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error("getWeekHours error:", result.error->describe());
    throw ServiceError(*result.error);
  }
  for (const Json& row : rowsOf(result)) {
    if (!row.is_object()) continue;
    const std::optional<std::string> startText = optionalText(row, "start_time");
    const std::optional<Instant> start = startText ? parse_iso(*startText) : std::nullopt;
    if (!start) continue;
    // A negative stored duration counts as 0 so that it cannot eat into the other entries of the
    // day. An entry without stored seconds, such as one put back to running by continueEntry, adds
    // nothing.
    hours.at(static_cast<std::size_t>(mondayIndex(*start))) +=
        std::max<std::int64_t>(0, secondsOf(row));
  }
  co_return hours;
}

Task<double> TrackingService::getWeekEarnings(Instant weekStart) {
  const std::string uid = co_await requireUserId("getWeekEarnings error:");
  if (uid.empty()) co_return 0.0;
  const Window week = weekWindow(weekStart);
  RestQuery query = client_->from("time_entries");
  query.select("duration_seconds, projects(rate)")
      .eq("user_id", uid)
      .gte("start_time", iso(week.start))
      .lte("start_time", iso(week.end));
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error("getWeekEarnings error:", result.error->describe());
    throw ServiceError(*result.error);
  }
  double total = 0;
  for (const Json& row : rowsOf(result)) {
    if (!row.is_object()) continue;
    const Json* project = member(row, "projects");
    // The embedded project is accepted as an object or as a list, of which the first element is
    // used; an empty list means no project. The pointer stays inside `row`, so it is good for this
    // iteration only.
    if (project != nullptr && project->is_array()) {
      project = project->empty() ? nullptr : &(*project)[0];
    }
    std::optional<double> rate;
    if (project != nullptr && project->is_object()) {
      if (const Json* value = member(*project, "rate")) rate = rateOf(*value);
    }
    // The row is passed on even without a rate, and earnings() decides what that is worth. The sum
    // is not rounded here.
    total += earnings(secondsOf(row), rate);
  }
  co_return total;
}

// Does not look for or stop an entry that already runs; a caller that wants only one running has
// to see to that first. The strings are taken by value because the coroutine still needs them
// after it has been suspended.
Task<std::optional<TrackedEntry>> TrackingService::startEntry(std::string projectId,
                                                              std::string description,
                                                              std::string entryId) {
  const std::string uid = co_await userId();
  if (uid.empty()) co_return std::nullopt;
  Json body = Json::object();
  if (!entryId.empty()) body["id"] = entryId;
  body["user_id"] = uid;
  body["project_id"] = std::move(projectId);
  body["description"] = std::move(description);
  // No end_time is written, and a null end_time is what latestEntry searches for as running.
  body["start_time"] = iso(client_->loop().now());
  body["billable"] = true;
  RestQuery query = client_->from("time_entries");
  query.insert(std::move(body)).select(kEntrySelect).single();
  const RestResult result = co_await query.send();
  if (result.error) {
    // A retry with the same id is refused as a duplicate although the entry exists. The row is
    // then read with the same columns as the insert asks for, so both paths map to the same
    // record. Any other refusal falls through to none.
    const std::optional<Json> row =
        co_await alreadyInserted(result.error->code, "time_entries", entryId, kEntrySelect);
    if (row) co_return toTrackedEntry(*row);
  }
  if (result.error || !result.data) co_return std::nullopt;
  co_return toTrackedEntry(*result.data);
}

Task<std::optional<Json>> TrackingService::alreadyInserted(std::string refusalCode,
                                                           const char* table, std::string id,
                                                           const char* columns) {
  // 23505: a unique key (here the id) is taken.
  if (id.empty() || refusalCode != "23505") co_return std::nullopt;
  RestQuery query = client_->from(table);
  query.select(columns).eq("id", id).maybeSingle();
  const RestResult found = co_await query.send();
  if (found.error || !found.data || !found.data->is_object()) co_return std::nullopt;
  co_return *found.data;
}

Task<void> TrackingService::stopEntry(std::string id, std::int64_t seconds) {
  // A negative count becomes 0, which makes the entry end at its own start.
  const std::int64_t s = std::max<std::int64_t>(0, seconds);
  // The start is read first because the end is derived from it and not from the clock: a start of
  // 10:00:00 with 5400 seconds ends at 11:30:00, whenever the call is made. This keeps end - start
  // equal to the stored duration.
  RestQuery read = client_->from("time_entries");
  read.select("start_time").eq("id", id).maybeSingle();
  const RestResult row = co_await read.send();
  if (row.error) {
    log::error("stopEntry error:", row.error->describe());
    throw ServiceError(*row.error);
  }
  std::optional<Instant> start;
  if (!row.error && row.data && row.data->is_object()) {
    if (const auto text = optionalText(*row.data, "start_time")) start = parse_iso(*text);
  }
  // Without a readable start, one is assumed that makes the end fall on now. It is used only for
  // that sum and not written. If the row itself is gone, the update below matches nothing and
  // change() throws.
  if (!start) start = client_->loop().now() - s * 1000;
  Json body = Json::object();
  body["end_time"] = iso(*start + s * 1000);
  body["duration_seconds"] = s;
  RestQuery patch = client_->from("time_entries");
  patch.update(std::move(body)).eq("id", id).select("id");
  co_await change(std::move(patch), "stopEntry error:");
}

Task<void> TrackingService::continueEntry(std::string id, std::int64_t seconds) {
  // The start moves back from now by what was counted and the stored seconds
  // go, as for a fresh start: the running time is now - start, whoever reads
  // it and whenever, and the stop's end (start + seconds) lands on now.
  const std::int64_t s = std::max<std::int64_t>(0, seconds);
  Json body = Json::object();
  body["end_time"] = nullptr;
  // With 600 seconds counted at 14:00:00, the start becomes 13:50:00. Stopping at 14:05:00 with
  // 900 seconds then gives an end of 14:05:00.
  body["start_time"] = iso(client_->loop().now() - s * 1000);
  body["duration_seconds"] = nullptr;
  RestQuery patch = client_->from("time_entries");
  patch.update(std::move(body)).eq("id", id).select("id");
  co_await change(std::move(patch), "continueEntry error:");
}

// Leaves end_time alone, so a running entry goes on running, now counted from this moment.
Task<void> TrackingService::resetEntryStart(std::string id) {
  Json body = Json::object();
  body["start_time"] = iso(client_->loop().now());
  body["duration_seconds"] = 0;
  RestQuery patch = client_->from("time_entries");
  patch.update(std::move(body)).eq("id", id).select("id");
  co_await change(std::move(patch), "resetEntryStart error:");
}

Task<void> TrackingService::addManualEntry(std::string projectId, std::string description,
                                           Instant day, std::int64_t seconds, std::string entryId) {
  const std::string uid = co_await requireUserId("addManualEntry error:");
  // There is no result in which to report "nothing added", so a missing user is thrown here, where
  // startEntry returns none.
  if (uid.empty()) throw ServiceError(RestError{"Not signed in", "", "", ""});
  const Instant start = nineOClockOf(day);
  Json body = Json::object();
  if (!entryId.empty()) body["id"] = entryId;
  body["user_id"] = uid;
  body["project_id"] = std::move(projectId);
  body["description"] = std::move(description);
  body["start_time"] = iso(start);
  // 5400 seconds make an entry from 09:00 to 10:30 local time.
  body["end_time"] = iso(start + seconds * 1000);
  body["duration_seconds"] = seconds;
  body["billable"] = true;
  RestQuery insert = client_->from("time_entries");
  insert.insert(std::move(body)).select("id");
  const RestResult result = co_await insert.send();
  // The insert is not sent through change(), which would throw on the error before a taken id
  // could be looked up. If the row is there, an earlier try succeeded and this one counts as done;
  // the stored row is not compared with or updated to the values given now.
  if (result.error &&
      co_await alreadyInserted(result.error->code, "time_entries", entryId, "id") != std::nullopt) {
    co_return;
  }
  if (result.error) {
    log::error("addManualEntry error:", result.error->describe());
    throw ServiceError(*result.error);
  }
  // The same rule as in change(): an answer without rows means nothing was written.
  if (!result.data || !result.data->is_array() || result.data->empty()) {
    RestError error{"No row was changed", "", "", ""};
    log::error("addManualEntry error:", error.describe());
    throw ServiceError(std::move(error));
  }
}

// Deleting the same entry a second time throws, because no row is left to come back.
Task<void> TrackingService::deleteEntry(std::string id) {
  RestQuery query = client_->from("time_entries");
  query.remove().eq("id", id).select("id");
  co_await change(std::move(query), "deleteEntry error:");
}

// The fields are sent as given, with no check or derived value: a caller that changes start_time,
// end_time or duration_seconds has to keep the three in step.
Task<void> TrackingService::updateEntry(std::string id, Json fields) {
  RestQuery patch = client_->from("time_entries");
  patch.update(std::move(fields)).eq("id", id).select("id");
  co_await change(std::move(patch), "updateEntry error:");
}

Task<std::optional<ProjectOption>> TrackingService::createProject(NewProject input) {
  const std::string uid = co_await userId();
  if (uid.empty()) co_return std::nullopt;
  Json body = Json::object();
  if (!input.id.empty()) body["id"] = input.id;
  body["user_id"] = uid;
  body["name"] = input.name;
  // An empty id is sent as null, because an empty string would be a client id that refers to no
  // client.
  body["client_id"] = input.client_id.empty() ? Json(nullptr) : Json(input.client_id);
  body["billable"] = input.billable;
  body["rate"] = orNull(input.rate);
  body["budget_hours"] = orNull(input.budget_hours);
  body["due_date"] = orNull(input.due_date);
  body["priority"] = input.priority;
  body["progress"] = input.progress;
  body["color"] = input.color;
  body["notes"] = orNull(input.notes);
  // getProjects lists only projects with this status, so the new one shows up there.
  body["status"] = "active";
  RestQuery query = client_->from("projects");
  query.insert(std::move(body)).select(kProjectSelect).single();
  const RestResult result = co_await query.send();
  if (result.error) {
    // As in startEntry, a taken id is first checked for an earlier try that succeeded. Only when
    // no such row is found is the refusal logged and none returned.
    const std::optional<Json> row =
        co_await alreadyInserted(result.error->code, "projects", input.id, kProjectSelect);
    if (row) co_return toProjectOption(*row);
    log::error("createProject error:", result.error->describe());
    co_return std::nullopt;
  }
  if (!result.data) co_return std::nullopt;
  co_return toProjectOption(*result.data);
}

Task<std::optional<double>> TrackingService::getUserDefaultRate() {
  const std::string uid = co_await userId();
  if (uid.empty()) co_return std::nullopt;
  RestQuery query = client_->from("profiles");
  query.select("default_rate").eq("id", uid).maybeSingle();
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error("getUserDefaultRate error:", result.error->describe());
    co_return std::nullopt;
  }
  if (!result.data || !result.data->is_object()) co_return std::nullopt;
  const Json* rate = member(*result.data, "default_rate");
  if (rate == nullptr) co_return std::nullopt;
  // Reads with numberOf and not rateOf, so a stored default of 0 comes back as 0 and not as none.
  co_return numberOf(*rate);
}

Task<std::optional<TrackedEntry>> TrackingService::latestEntry(bool running) {
  const char* label = running ? "getRunningEntry error:" : "getLastStoppedEntry error:";
  // Not knowing whether an entry runs is not the same as none running: a
  // start on that belief would leave two running.
  // (Two awaits in one conditional expression are miscompiled by GCC.)
  std::string uid;
  if (running) {
    uid = co_await requireUserId(label);
  } else {
    uid = co_await userId();
  }
  if (uid.empty()) co_return std::nullopt;
  RestQuery query = client_->from("time_entries");
  query.select(kEntrySelect).eq("user_id", uid);
  // Running entries have no end, so the latest is the one that started last; among stopped ones it
  // is the one that ended last, which need not have started last.
  if (running) {
    query.isNull("end_time").order("start_time", /*ascending=*/false);
  } else {
    query.notIsNull("end_time").order("end_time", /*ascending=*/false);
  }
  // Several rows can match, so the limit cuts them to the first in the order set above before a
  // single row is asked for.
  query.limit(1).maybeSingle();
  const RestResult result = co_await query.send();
  if (result.error) {
    log::error(label, result.error->describe());
    // A failed read of the last stopped entry only costs the caller that value and gives none; for
    // the running entry it has to be thrown, as explained above.
    if (running) throw ServiceError(*result.error);
    co_return std::nullopt;
  }
  if (!result.data) co_return std::nullopt;
  co_return toTrackedEntry(*result.data);
}

// None can mean no stopped entry, no user or a failed read; the three are not told apart.
Task<std::optional<TrackedEntry>> TrackingService::getLastStoppedEntry() {
  std::optional<TrackedEntry> entry = co_await latestEntry(/*running=*/false);
  co_return entry;
}

// None means that no entry runs or nobody is signed in. A failed lookup or read arrives as
// ServiceError, so a caller may start a new entry on none but not after a throw.
Task<std::optional<TrackedEntry>> TrackingService::getRunningEntry() {
  std::optional<TrackedEntry> entry = co_await latestEntry(/*running=*/true);
  co_return entry;
}

}  // namespace tallyden
