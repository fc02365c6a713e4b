/*
 * Sends batches of SQL statements through libpq and turns the answers into rows or one error.
 * PgConnection::run connects when needed, queues the statements, then reads their results in the
 * same order up to the sync point. The reading has to be complete before the next batch, so a
 * failure in the middle drops the connection and a later run opens a new one. thread_connection
 * gives each thread its own connection, which is why no lock guards conn_.
 */
#include "pg.h"

#include <memory>

namespace tallyden::localservice {
namespace {

std::optional<std::string> field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// libpq leaves a field null when the server did not send it, as with errors raised on the client
// side, so the code and message get fallbacks while detail and hint stay empty.
PgError error_of(const PGresult* result) {
  PgError error;
  error.sqlstate = field(result, PG_DIAG_SQLSTATE).value_or("XX000");
  error.message = field(result, PG_DIAG_MESSAGE_PRIMARY).value_or("unknown database error");
  error.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
  error.hint = field(result, PG_DIAG_MESSAGE_HINT);
  return error;
}

PgRows rows_of(const PGresult* result) {
  PgRows rows;
  const int n = PQntuples(result);
  const int columns = PQnfields(result);
  rows.rows.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    std::vector<PgValue> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // PQgetvalue returns an empty string for SQL NULL too, so the null test must come first to
      // keep NULL and '' apart.
      if (PQgetisnull(result, r, c) != 0) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result, r, c),
                                     static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
    rows.rows.push_back(std::move(row));
  }
  return rows;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

PgConnection::PgConnection(std::map<std::string, std::string> params) : params_(std::move(params)) {
}

PgConnection::~PgConnection() {
  drop();
}

void PgConnection::drop() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

// Reuses a connection that libpq still reports as good, otherwise replaces it. A connection counts
// as made only once pipeline mode is on.
bool PgConnection::ensure_connected(std::string& why) {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  drop();
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : params_) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq finds the end of both arrays by a null entry.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK || PQenterPipelineMode(conn_) != 1) {
    // The message belongs to conn_, so it is copied before drop() frees it.
    why = conn_ == nullptr ? "out of memory" : PQerrorMessage(conn_);
    drop();
    return false;
  }
  return true;
}

PgOutcome PgConnection::run(const PgBatch& batch) {
  PgOutcome outcome;
  std::string why;
  if (!ensure_connected(why)) {
    outcome.error = PgError{"08000", "could not connect to the database: " + why, {}, {}};
    return outcome;
  }
  for (const auto& statement : batch.statements) {
    std::vector<const char*> values;
    values.reserve(statement.params.size());
    // The pointers refer to the batch's strings and need to live only until the send call returns;
    // an empty PgValue becomes a null pointer, which libpq sends as SQL NULL.
    for (const auto& p : statement.params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(conn_, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) != 1) {
      outcome.error = PgError{"08000", PQerrorMessage(conn_), {}, {}};
      drop();
      return outcome;
    }
  }
  if (PQpipelineSync(conn_) != 1) {
    outcome.error = PgError{"08000", PQerrorMessage(conn_), {}, {}};
    drop();
    return outcome;
  }
  // Every statement answers with its result and a null; the sync point ends
  // the batch. Results after an error arrive as "aborted" and are skipped.
  for (std::size_t i = 0; i < batch.statements.size(); ++i) {
    Result result(PQgetResult(conn_));
    if (!result) {
      outcome.error = PgError{"08000", PQerrorMessage(conn_), {}, {}};
      drop();
      return outcome;
    }
    const auto status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      // Results gathered before an error stay in the outcome, so callers check ok() before they
      // use them.
      if (!outcome.error) outcome.results.push_back(rows_of(result.get()));
    } else if (status == PGRES_FATAL_ERROR) {
      if (!outcome.error) outcome.error = error_of(result.get());
    } else if (status != PGRES_PIPELINE_ABORTED) {
      if (!outcome.error) outcome.error = PgError{"XX000", "unexpected database answer", {}, {}};
    }
    Result end(PQgetResult(conn_));  // the null after each statement
  }
  // Reads on to the sync marker, since leftovers would be taken for answers to the next batch. A
  // null here means the connection broke, which replaces an earlier error.
  for (;;) {
    Result sync(PQgetResult(conn_));
    if (!sync) {
      outcome.error = PgError{"08000", PQerrorMessage(conn_), {}, {}};
      drop();
      break;
    }
    if (PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (outcome.error && outcome.error->sqlstate.starts_with("08")) drop();
  return outcome;
}

PgConnection& thread_connection(const std::map<std::string, std::string>& params) {
  thread_local std::unique_ptr<PgConnection> connection;
  // The parameters count on a thread's first call; later calls return the existing connection
  // whatever they pass.
  if (!connection) connection = std::make_unique<PgConnection>(params);
  return *connection;
}

}  // namespace tallyden::localservice
