// Latency of the day query (the entries of one day with their project and
// client) through the gateway over HTTP, and of the same statement sent
// straight to PostgreSQL over libpq, with the same role and claims.
//
//   day_query_bench DIR PORT ACCESS_TOKEN USER_ID DAY_START DAY_END [ITERATIONS]
//
// Prints p50 and p99 of both in milliseconds, their ratio, and the SQL (to
// DIR/day-query.sql) so that `run` can time it through psql too.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "crypto.h"
#include "pg.h"
#include "rest.h"

namespace {

using namespace tallyden::localservice;
using Clock = std::chrono::steady_clock;

// Only the first line is taken, without its newline, so the result can go straight into a header
// or a connection setting. A file that cannot be opened gives an empty string, not an error.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is cut down to
// a whole index with no interpolation: for 2000 samples, 0.99 * 1999 = 1979.01 picks index 1979.
// There must be at least one sample, since size() - 1 wraps around on an empty list.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[index];
}

std::string encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // The unsigned value is needed by isalnum and keeps both hex digit indexes within 0 to 15; "("
    // is 0x28 and becomes %28.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4U];
      out += kHex[u & 15U];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: day_query_bench DIR PORT ACCESS_TOKEN USER_ID DAY_START DAY_END "
                 "[ITERATIONS]\n";
    return 2;
  }
  const std::string dir = argv[1];
  const int port = std::stoi(argv[2]);
  const std::string token = argv[3];
  const std::string user = argv[4];
  const int iterations = argc > 7 ? std::stoi(argv[7]) : 2000;
  // Selects entries that overlap the day: started no later than DAY_END, and either ended no
  // earlier than DAY_START or still without an end. Both measurements use this one list, so they
  // ask the same question.
  const std::vector<std::pair<std::string, std::string>> params = {
      {"select", "*,projects(name,rate,color,clients(name))"},
      {"user_id", "eq." + user},
      {"start_time", std::string("lte.") + argv[6]},
      {"or", std::string("(end_time.gte.") + argv[5] + ",end_time.is.null)"},
      {"order", "start_time.desc"}};
  const std::string key = read_line(dir + "/publishable-key");

  // Through the gateway.
  std::string path = "/rest/v1/time_entries";
  char separator = '?';
  for (const auto& [k, v] : params) {
    path += separator + k + "=" + encode(v);
    separator = '&';
  }
  httplib::Client client("127.0.0.1", port);
  // One connection serves the whole loop, so the cost of connecting falls into the warm-up
  // requests.
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers = {
      {"apikey", key}, {"Authorization", "Bearer " + token}, {"Accept-Profile", "public"}};
  std::vector<double> http_ms;
  std::size_t rows = 0;
  // The first 50 requests are warm-up and go unrecorded, which leaves exactly `iterations`
  // samples.
  for (int i = 0; i < iterations + 50; ++i) {
    const auto start = Clock::now();
    auto res = client.Get(path, headers);
    const auto end = Clock::now();
    if (!res || res->status != 200) {
      std::cerr << "request failed: " << (res ? res->body : httplib::to_string(res.error()))
                << "\n";
      return 1;
    }
    // Parsing happens after the clock has stopped, and only for the first answer.
    if (i == 0) rows = nlohmann::json::parse(res->body).size();
    if (i >= 50) http_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }

  // The same statement, role and claims straight to the database.
  PgConnection setup({{"host", dir + "/postgres/run"},
                      {"dbname", "tallyden"},
                      {"user", "authenticator"},
                      {"password", read_line(dir + "/db-password")},
                      {"options", "-c TimeZone=UTC"}});
  std::string why;
  const auto catalog = Catalog::load(setup, why);
  if (!catalog) {
    std::cerr << "catalogue: " << why << "\n";
    return 1;
  }
  RestRequest request;
  request.table = "time_entries";
  request.params = params;
  // std::get throws if the planner returned something other than a plan.
  const auto plan = std::get<RestPlan>(plan_rest(*catalog, request));
  const nlohmann::json claims = {{"sub", user}, {"role", "authenticated"}};
  PgBatch batch;
  // The final `true` limits both settings to the current transaction, so they are sent ahead of
  // the query in every batch; the direct timing therefore includes this statement.
  batch.add("SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
            {"authenticated", claims.dump()});
  batch.add(plan.sql, plan.params);
  std::vector<double> direct_ms;
  for (int i = 0; i < iterations + 50; ++i) {
    const auto start = Clock::now();
    const auto outcome = setup.run(batch);
    const auto end = Clock::now();
    if (!outcome.ok()) {
      std::cerr << "query failed: " << outcome.message() << "\n";
      return 1;
    }
    if (i >= 50)
      direct_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }

  // For psql: the statement as a prepared statement with its values.
  std::ofstream sql(dir + "/day-query.sql");
  // Here the claims are set with `false`, for the whole session, because psql runs each later
  // EXECUTE in a transaction of its own.
  sql << "SET ROLE authenticated;\nSELECT set_config('request.jwt.claims', '" << claims.dump()
      << "', false);\nPREPARE day AS " << plan.sql << ";\n";
  // The parenthesis stays open here and is closed where the line is written out below.
  std::string execute = "EXECUTE day(";
  for (std::size_t i = 0; i < plan.params.size(); ++i) {
    execute += (i == 0 ? "'" : ", '") + plan.params[i].value_or("") + "'";
  }
  // Timing is switched on after the role, claims and PREPARE, so psql reports only the EXECUTE
  // lines. The 50 warm-up runs are among them.
  sql << "\\timing on\n";
  for (int i = 0; i < iterations + 50; ++i) sql << execute << ") \\g /dev/null\n";

  const double http50 = percentile(http_ms, 0.50);
  const double http99 = percentile(http_ms, 0.99);
  const double db50 = percentile(direct_ms, 0.50);
  const double db99 = percentile(direct_ms, 0.99);
  // The last line is the difference between the two medians, not a median of paired differences.
  std::cout << std::fixed << std::setprecision(3) << "rows per answer: " << rows << "\n"
            << "gateway (HTTP):  p50 " << http50 << " ms  p99 " << http99 << " ms\n"
            << "direct (libpq):  p50 " << db50 << " ms  p99 " << db99 << " ms\n"
            << "ratio:           p50 " << http50 / db50 << "  p99 " << http99 / db99 << "\n"
            << "added at p50:    " << http50 - db50 << " ms\n";
  return 0;
}
