// The gateway's PostgreSQL access: one connection per worker thread, and a
// batch of statements sent in one round trip (libpq pipeline mode) that runs
// as one transaction, so role and claims set by the first statement hold for
// the next and an error rolls everything back.
//
//   PgBatch batch;
//   batch.add("SELECT set_config('role', $1, true)", {"authenticated"});
//   batch.add("SELECT count(*) FROM public.projects");
//   PgOutcome out = thread_connection(params).run(batch);
#pragma once

#include <libpq-fe.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyden::localservice {

using PgValue = std::optional<std::string>;

struct PgError {
  std::string sqlstate;  // "08000" when the connection itself failed
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

struct PgRows {
  std::vector<std::vector<PgValue>> rows;
  [[nodiscard]] const PgValue& at(std::size_t row, std::size_t column) const {
    return rows.at(row).at(column);
  }
  // The value as text; SQL NULL reads as "".
  [[nodiscard]] std::string text(std::size_t row, std::size_t column) const {
    return at(row, column).value_or("");
  }
};

struct PgBatch {
  struct Statement {
    std::string sql;
    std::vector<PgValue> params;
  };
  std::vector<Statement> statements;
  void add(std::string sql, std::vector<PgValue> params = {}) {
    statements.push_back({std::move(sql), std::move(params)});
  }
};

// Either the rows of every statement, or the first error.
struct PgOutcome {
  std::vector<PgRows> results;
  std::optional<PgError> error;
  [[nodiscard]] bool ok() const { return !error.has_value(); }
  [[nodiscard]] std::string message() const { return error ? error->message : std::string(); }
};

class PgConnection {
 public:
  explicit PgConnection(std::map<std::string, std::string> params);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs the batch as one transaction in one round trip.
  PgOutcome run(const PgBatch& batch);

 private:
  bool ensure_connected(std::string& why);
  void drop();

  std::map<std::string, std::string> params_;
  PGconn* conn_ = nullptr;
};

// The calling thread's connection, made on first use.
PgConnection& thread_connection(const std::map<std::string, std::string>& params);

}  // namespace tallyden::localservice
