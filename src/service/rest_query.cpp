/*
 * Collects a database request step by step, writes it as HTTP and reads the answer back into a
 * RestResult. The chained calls only fill fields; request() turns them into a URL, headers and
 * body, and interpret() maps the answer without touching the network. send() joins the two around
 * the transport. As request() and interpret() are const, one query can be sent repeatedly.
 */
#include "service/rest_query.h"

#include "service/service_client.h"

namespace tallyden {

std::string RestError::describe() const {
  std::string text = message;
  if (!code.empty()) text += " (code " + code + ")";
  if (!details.empty()) text += " " + details;
  return text;
}

RestQuery::RestQuery(ServiceClient& client, std::string table)
    : client_(&client), table_(std::move(table)) {
}

RestQuery& RestQuery::select(std::string_view columns) {
  // An empty column list means all columns, the same as the default argument.
  setParam("select", stripSelectWhitespace(columns.empty() ? "*" : columns));
  // Depends on the method set so far, so select() must follow insert(), update() or remove() to
  // ask for the changed rows.
  if (method_ != Method::kGet) returnRepresentation_ = true;
  return *this;
}

RestQuery& RestQuery::insert(Json body) {
  method_ = Method::kPost;
  body_ = std::move(body);
  return *this;
}

RestQuery& RestQuery::update(Json body) {
  method_ = Method::kPatch;
  body_ = std::move(body);
  return *this;
}

RestQuery& RestQuery::remove() {
  method_ = Method::kDelete;
  // Drops a body left by an earlier insert() or update(), so the DELETE goes out without one.
  body_.reset();
  return *this;
}

// Filters are added, not replaced, so gte and lte on one column can form a range. Values are
// stored raw and encoded once, in request().
RestQuery& RestQuery::eq(std::string_view column, std::string_view value) {
  addParam(column, "eq." + std::string(value));
  return *this;
}

RestQuery& RestQuery::gte(std::string_view column, std::string_view value) {
  addParam(column, "gte." + std::string(value));
  return *this;
}

RestQuery& RestQuery::lte(std::string_view column, std::string_view value) {
  addParam(column, "lte." + std::string(value));
  return *this;
}

RestQuery& RestQuery::isNull(std::string_view column) {
  addParam(column, "is.null");
  return *this;
}

RestQuery& RestQuery::notIsNull(std::string_view column) {
  addParam(column, "not.is.null");
  return *this;
}

// The caller writes the inner filters in the service's own syntax; only the outer parentheses are
// added here.
RestQuery& RestQuery::orFilter(std::string_view filters) {
  addParam("or", "(" + std::string(filters) + ")");
  return *this;
}

// A second call replaces the first, so only one sort column is in force.
RestQuery& RestQuery::order(std::string_view column, bool ascending) {
  setParam("order", std::string(column) + (ascending ? ".asc" : ".desc"));
  return *this;
}

RestQuery& RestQuery::limit(std::int64_t count) {
  setParam("limit", std::to_string(count));
  return *this;
}

RestQuery& RestQuery::single() {
  single_ = true;
  return *this;
}

// Leaves the request unchanged; the row count is judged in interpret().
RestQuery& RestQuery::maybeSingle() {
  maybeSingle_ = true;
  return *this;
}

// Overwrites in place, so a replaced parameter keeps its original position in the URL.
void RestQuery::setParam(std::string_view name, std::string value) {
  for (auto& [key, existing] : params_) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  params_.emplace_back(std::string(name), std::move(value));
}

void RestQuery::addParam(std::string_view name, std::string value) {
  params_.emplace_back(std::string(name), std::move(value));
}

HttpRequest RestQuery::request(std::string_view bearer) const {
  const ServiceConfig& config = client_->config();
  HttpRequest request;
  switch (method_) {
    case Method::kGet:
      request.method = "GET";
      break;
    case Method::kPost:
      request.method = "POST";
      break;
    case Method::kPatch:
      request.method = "PATCH";
      break;
    case Method::kDelete:
      request.method = "DELETE";
      break;
  }
  request.url = config.restUrl() + "/" + table_;
  // The first parameter follows a question mark and later ones an ampersand; without parameters
  // the URL ends at the table name.
  char separator = '?';
  for (const auto& [name, value] : params_) {
    request.url += separator;
    request.url += formEncode(name);
    request.url += '=';
    request.url += formEncode(value);
    separator = '&';
  }
  request.headers = {{"apikey", config.publishableKey},
                     {"Authorization", "Bearer " + std::string(bearer)},
                     {"X-Client-Info", clientInfo()}};
  // Reads name the schema in Accept-Profile and writes in Content-Profile, so exactly one of the
  // two is sent.
  if (method_ == Method::kGet) {
    request.headers.emplace_back("Accept-Profile", "public");
  } else {
    request.headers.emplace_back("Content-Profile", "public");
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (returnRepresentation_) request.headers.emplace_back("Prefer", "return=representation");
  if (single_) request.headers.emplace_back("Accept", "application/vnd.pgrst.object+json");
  if (body_) request.body = body_->dump();
  return request;
}

Task<RestResult> RestQuery::send() const {
  // The token is looked up on each send, so a reused query picks up a sign-in that happened in
  // between.
  const std::string bearer = co_await client_->restBearer();
  HttpRequest wire = request(bearer);
  const HttpResult answer = co_await client_->transport().send(std::move(wire));
  co_return interpret(answer);
}

RestResult RestQuery::interpret(const HttpResult& answer) const {
  RestResult result;
  const HttpResponse* response = answer.response();
  if (response == nullptr) {
    const TransportError& failure = *answer.error();
    // Status 0 marks that no HTTP answer arrived; the failure's name goes in front, as in
    // TypeError: connection refused.
    result.error = RestError{failure.name + ": " + failure.message, "", "", ""};
    result.status = 0;
    return result;
  }
  result.status = response->status;

  if (response->status >= 200 && response->status < 300) {
    if (!response->body.empty()) {
      result.data = parseJson(response->body);
      if (!result.data) {
        // The 2xx status is kept here, so callers must test error or ok() and not the status
        // alone.
        result.error = RestError{"Invalid JSON in the service's answer", "", "", ""};
        return result;
      }
    }
    // Applies only to arrays; any other JSON value passes through as it came.
    if (maybeSingle_ && result.data && result.data->is_array()) {
      const std::size_t rows = result.data->size();
      if (rows > 1) {
        result.error = RestError{"JSON object requested, multiple (or no) rows returned",
                                 "Results contain " + std::to_string(rows) +
                                     " rows, application/vnd.pgrst.object+json requires 1 row",
                                 "", "PGRST116"};
        // The rows are withheld and 406 replaces the 2xx status, so the result reads as a refusal.
        result.data.reset();
        result.status = 406;
      } else if (rows == 1) {
        // The row is copied into a temporary first, because it lives inside the array that the
        // assignment replaces.
        result.data = Json((*result.data)[0]);
      } else {
        // No row is a success without data: error stays unset and the status is kept.
        result.data.reset();
      }
    }
    return result;
  }

  const std::optional<Json> body = parseJson(response->body);
  if (!body) {
    // A 404 with an empty body becomes a 204 without error; other unreadable text becomes the
    // error message as it is.
    if (response->status == 404 && response->body.empty()) {
      result.status = 204;
    } else {
      result.error = RestError{response->body, "", "", ""};
    }
    return result;
  }
  // A 404 that carries an array is taken as an empty result, so the caller gets an empty array and
  // 200.
  if (response->status == 404 && body->is_array()) {
    result.data = Json::array();
    result.status = 200;
    return result;
  }
  RestError error;
  // Null and missing members become empty text, and other non-strings their JSON text, so a
  // numeric code of 42 still reads as 42.
  auto text = [&](const char* member) {
    if (!body->is_object()) return std::string();
    const auto it = body->find(member);
    if (it == body->end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  // A body that is not an object has no members to read, so its whole JSON text becomes the
  // message.
  error.message = body->is_object() ? text("message") : body->dump();
  error.details = text("details");
  error.hint = text("hint");
  error.code = text("code");
  result.error = std::move(error);
  return result;
}

}  // namespace tallyden
