// One database REST request under construction. Calls chain; nothing is sent
// until send() is awaited. Parameters go on the wire in the order they were
// added (a filter may repeat), form-URL-encoded; JSON bodies keep the order of
// their members. Errors come back in the result, never as exceptions.
//
//   RestQuery query = client.from("projects");
//   query.select("id, name").eq("status", "active").order("created_at", /*ascending=*/false);
//   RestResult result = co_await query.send();
//   if (result.error) log::error("...", result.error->describe());
//
// The query must stay alive (and unmoved) until send() has finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http.h"
#include "runtime/task.h"
#include "service/wire.h"

namespace tallyden {

class ServiceClient;

// The service's error object, or one made by the client.
struct RestError {
  std::string message;
  std::string details;
  std::string hint;
  std::string code;

  // One line for the console: the message, then code and details when present.
  [[nodiscard]] std::string describe() const;
};

struct RestResult {
  std::optional<Json> data;  // nothing for an empty body (or maybeSingle with no row)
  std::optional<RestError> error;
  int status = 0;

  [[nodiscard]] bool ok() const { return !error.has_value(); }
};

class RestQuery {
 public:
  RestQuery(ServiceClient& client, std::string table);

  // A read of `columns` (white space outside double quotes is dropped); after
  // insert/update/delete it asks for the changed rows back instead.
  RestQuery& select(std::string_view columns = "*");
  RestQuery& insert(Json body);
  RestQuery& update(Json body);
  RestQuery& remove();  // DELETE

  RestQuery& eq(std::string_view column, std::string_view value);
  RestQuery& gte(std::string_view column, std::string_view value);
  RestQuery& lte(std::string_view column, std::string_view value);
  RestQuery& isNull(std::string_view column);     // <col>=is.null
  RestQuery& notIsNull(std::string_view column);  // <col>=not.is.null
  RestQuery& orFilter(std::string_view filters);  // or=(<filters>)
  RestQuery& order(std::string_view column, bool ascending = true);
  RestQuery& limit(std::int64_t count);
  // The service answers one object or an error.
  RestQuery& single();
  // The client turns a one-row array into the row, an empty one into nothing,
  // and more rows into error PGRST116.
  RestQuery& maybeSingle();

  // The request as it goes on the wire, with `bearer` as the token.
  [[nodiscard]] HttpRequest request(std::string_view bearer) const;

  // Looks up the access token afresh (which may refresh the session), sends
  // the request and reads the answer.
  Task<RestResult> send() const;

  // How an answer (or a transport failure) becomes a result.
  [[nodiscard]] RestResult interpret(const HttpResult& result) const;

 private:
  enum class Method { kGet, kPost, kPatch, kDelete };

  void setParam(std::string_view name, std::string value);
  void addParam(std::string_view name, std::string value);

  ServiceClient* client_;
  std::string table_;
  Method method_ = Method::kGet;
  std::optional<Json> body_;
  std::vector<std::pair<std::string, std::string>> params_;
  bool returnRepresentation_ = false;
  bool single_ = false;
  bool maybeSingle_ = false;
};

}  // namespace tallyden
