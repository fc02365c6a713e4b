// The database REST interface: parses a request in PostgREST query syntax
// (select with embedding, horizontal filters, logic trees, order, limit,
// offset) against the schema catalogue and turns it into one parameterised
// SQL statement. Identifiers come only from the catalogue; every value is a
// bind parameter.
//
//   auto plan = plan_rest(catalog, request);
//   if (auto* error = std::get_if<ApiError>(&plan)) ... // 4xx with its body
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pg.h"

namespace tallyden::localservice {

// An error answer: HTTP status and a PostgREST error body.
struct ApiError {
  int status = 400;
  nlohmann::json body;
};

ApiError rest_error(int status, std::string code, std::string message,
                    std::optional<std::string> details = std::nullopt,
                    std::optional<std::string> hint = std::nullopt);

// What the gateway knows of the exposed schema, read once at start.
struct Catalog {
  struct ForeignKey {
    std::string table;
    std::string column;
    std::string target_table;
    std::string target_column;
  };
  std::map<std::string, std::vector<std::string>> columns;  // table -> columns in order
  std::vector<ForeignKey> foreign_keys;

  [[nodiscard]] bool has_table(const std::string& table) const { return columns.contains(table); }
  [[nodiscard]] bool has_column(const std::string& table, const std::string& column) const;

  // Reads tables, columns and single-column foreign keys of schema public.
  static std::optional<Catalog> load(PgConnection& connection, std::string& why);
};

enum class RestMethod { kGet, kPost, kPatch, kDelete };

struct RestRequest {
  RestMethod method = RestMethod::kGet;
  std::string table;
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
  std::string body;
  bool want_object = false;            // Accept: application/vnd.pgrst.object+json
  bool return_representation = false;  // Prefer: return=representation
};

// The statement answers one row: (JSON text of the rows or the one object,
// number of rows).
struct RestPlan {
  std::string sql;
  std::vector<PgValue> params;
};

std::variant<RestPlan, ApiError> plan_rest(const Catalog& catalog, const RestRequest& request);

// HTTP status for a database error, as PostgREST maps SQLSTATEs.
int status_for_sqlstate(const std::string& sqlstate, bool authenticated);

}  // namespace tallyden::localservice
