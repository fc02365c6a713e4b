/*
 * Turns one REST request into a single SQL statement with numbered parameters. plan_rest checks
 * the table, reads the JSON body, walks the query parameters and assembles the statement from
 * fragments made by the select, filter and order builders. Table and column names are looked up in
 * the Catalog and quoted, while filter values and the body travel as parameters collected in one
 * Builder. The fragments agree on t0 as the alias of the requested table and on t1, t2 and so on
 * for embedded ones. The builders report failure as an empty optional, with the answer for the
 * client in an ApiError out parameter.
 */
#include "rest.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tallyden::localservice {
namespace {

using nlohmann::json;

// Joins text pieces in one allocation-friendly pass.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // The fold appends the parts in argument order. Each part must convert to string_view, so
  // numbers need std::to_string first.
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Doubles inner quotes, so that a"b becomes "a""b" and the name cannot end its own quoting.
// Quoting also keeps upper case, which PostgreSQL would otherwise fold to lower.
std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Names the schema outright, so the statement does not depend on search_path and matches the
// schema that Catalog::load reads.
std::string table_ref(const std::string& table) {
  return "public." + quote_ident(table);
}

// `column` is an offset from zero and is printed from one: offset 3 reads as "column 4".
ApiError parse_error(const std::string& what, const std::string& value, std::size_t column,
                     const std::string& details) {
  return rest_error(400, "PGRST100",
                    "\"failed to parse " + what + " (" + value + ")\" (line 1, column " +
                        std::to_string(column + 1) + ")",
                    details);
}

ApiError unknown_column(const std::string& table, const std::string& column) {
  return rest_error(400, "42703", "column " + table + "." + column + " does not exist");
}

// Text being parsed, with the position of the next character.
struct Cursor {
  // A view, so the string it was made from must outlive the cursor.
  std::string_view text;
  std::size_t pos = 0;
  [[nodiscard]] bool done() const { return pos >= text.size(); }
  [[nodiscard]] char peek() const { return done() ? '\0' : text[pos]; }
  bool take(char c) {
    // At the end peek() gives '\0', so the done() test keeps take('\0') from stepping past the
    // text.
    if (peek() != c || done()) return false;
    ++pos;
    return true;
  }
  [[nodiscard]] std::string unexpected() const {
    return done() ? "unexpected end of input" : std::string("unexpected \"") + peek() + "\"";
  }
};

bool ident_char(char c) {
  // The cast matters because isalnum is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// A field name: letters, digits, `_` and `$`, or a double-quoted name.
std::optional<std::string> parse_ident(Cursor& cur) {
  // Inside quotes a backslash makes the next character literal, so "a\"b" gives a"b. An unclosed
  // or empty quoted name fails. On failure the cursor stays where parsing stopped, which callers
  // use to describe the unexpected character.
  if (cur.take('"')) {
    std::string out;
    while (!cur.done() && cur.peek() != '"') {
      if (cur.peek() == '\\' && cur.pos + 1 < cur.text.size()) ++cur.pos;
      out += cur.text[cur.pos++];
    }
    if (!cur.take('"') || out.empty()) return std::nullopt;
    return out;
  }
  const std::size_t start = cur.pos;
  while (!cur.done() && ident_char(cur.peek())) ++cur.pos;
  if (cur.pos == start) return std::nullopt;
  return std::string(cur.text.substr(start, cur.pos - start));
}

// ---- select ----

struct SelectItem {
  // kStar uses no other field; kColumn uses name and alias; kEmbed can use all of them. An empty
  // alias means the output key is the name itself.
  enum class Kind { kStar, kColumn, kEmbed } kind = Kind::kColumn;
  std::string alias;
  std::string name;
  std::string hint;
  std::vector<SelectItem> children;
};

// Declared ahead because lists and items call each other: an embedded item holds a list of its
// own.
std::optional<std::vector<SelectItem>> parse_select_list(Cursor& cur, std::string& details,
                                                         int depth);

// Reads `[alias:]name[!hint][(children)]`. For example, owner:users!inner(id) gives alias owner,
// name users, hint inner and one child, the column id.
std::optional<SelectItem> parse_select_item(Cursor& cur, std::string& details, int depth) {
  SelectItem item;
  if (cur.take('*')) {
    item.kind = SelectItem::Kind::kStar;
    return item;
  }
  auto name = parse_ident(cur);
  if (!name) {
    details = cur.unexpected() + " expecting field name (* or [a..z0..9_$])";
    return std::nullopt;
  }
  // A single colon ends an alias. A double colon is left unread, so id::text stops after id and
  // the caller reports the colon as unexpected.
  if (cur.peek() == ':' && (cur.pos + 1 >= cur.text.size() || cur.text[cur.pos + 1] != ':')) {
    cur.take(':');
    item.alias = *name;
    name = parse_ident(cur);
    if (!name) {
      details = cur.unexpected() + " expecting field name";
      return std::nullopt;
    }
  }
  item.name = *name;
  if (cur.take('!')) {
    auto hint = parse_ident(cur);
    if (!hint) {
      details = cur.unexpected() + " expecting embedding hint";
      return std::nullopt;
    }
    item.hint = *hint;
  }
  if (cur.take('(')) {
    // The outermost list has depth 0, so nine nested levels are accepted and the tenth is refused.
    // This bounds the recursion here and in build_select.
    if (depth > 8) {
      details = "embedding is nested too deeply";
      return std::nullopt;
    }
    item.kind = SelectItem::Kind::kEmbed;
    // Empty parentheses are valid and leave the children empty, which build_select reads as all
    // columns.
    if (cur.peek() != ')') {
      auto children = parse_select_list(cur, details, depth + 1);
      if (!children) return std::nullopt;
      item.children = std::move(*children);
    }
    if (!cur.take(')')) {
      details = cur.unexpected() + " expecting \",\" or \")\"";
      return std::nullopt;
    }
  } else if (!item.hint.empty()) {
    // A hint picks a relationship, so it makes sense only before a parenthesised list; a plain
    // column with one is an error.
    details = cur.unexpected() + " expecting \"(\"";
    return std::nullopt;
  }
  return item;
}

// Stops at the first character after an item that is not a comma and leaves it to the caller,
// which expects ")" in an embedding or the end of the text at the top. A trailing comma fails,
// since another item must follow.
std::optional<std::vector<SelectItem>> parse_select_list(Cursor& cur, std::string& details,
                                                         int depth) {
  std::vector<SelectItem> items;
  for (;;) {
    auto item = parse_select_item(cur, details, depth);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    if (!cur.take(',')) return items;
  }
}

// Drops whitespace outside double quotes, so that `id, "full name"` becomes `id,"full name"` and
// the parser needs no whitespace rules.
std::string strip_whitespace(std::string_view text) {
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && std::isspace(static_cast<unsigned char>(c)) != 0) continue;
    out += c;
  }
  return out;
}

// ---- SQL building ----

struct Builder {
  // Held by reference, so the catalogue must outlive the builder.
  const Catalog& catalog;
  std::vector<PgValue> params;
  int aliases = 0;

  std::string param(std::string value) {
    // The placeholder number is the position in params counted from one. Entries must therefore
    // not be removed or reordered once a placeholder has been handed out.
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  // Counts up before use, so the first alias is t1 and t0 stays free for the requested table.
  std::string next_alias() { return "t" + std::to_string(++aliases); }
};

struct Embedding {
  std::string target;
  std::string join;  // condition in terms of the parent and child aliases
  // True gives a JSON object or null, false gives a JSON array.
  bool to_one = true;
};

std::optional<Embedding> find_embedding(const Catalog& catalog, const std::string& table,
                                        const SelectItem& item, const std::string& parent,
                                        const std::string& child) {
  if (!catalog.has_table(item.name)) return std::nullopt;
  // Keys held by the parent are tried first, so a table that refers to itself embeds as one
  // object. Among several matching keys the first in catalogue order wins; a hint naming the key's
  // column selects another. The hints "inner" and "left" do not narrow the choice.
  for (const auto& fk : catalog.foreign_keys) {
    if (fk.table == table && fk.target_table == item.name &&
        (item.hint.empty() || item.hint == fk.column || item.hint == "inner" ||
         item.hint == "left")) {
      return Embedding{item.name,
                       cat(child, ".", quote_ident(fk.target_column), " = ", parent, ".",
                           quote_ident(fk.column)),
                       true};
    }
  }
  for (const auto& fk : catalog.foreign_keys) {
    if (fk.table == item.name && fk.target_table == table &&
        (item.hint.empty() || item.hint == fk.column || item.hint == "inner" ||
         item.hint == "left")) {
      return Embedding{item.name,
                       cat(child, ".", quote_ident(fk.column), " = ", parent, ".",
                           quote_ident(fk.target_column)),
                       false};
    }
  }
  return std::nullopt;
}

// The select list of `table` under `alias`; inner embeddings add conditions.
std::optional<std::string> build_select(Builder& b, const std::string& table,
                                        const std::string& alias,
                                        const std::vector<SelectItem>& items,
                                        std::vector<std::string>& inner_conditions,
                                        ApiError& error) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    switch (item.kind) {
      case SelectItem::Kind::kStar:
        out += alias + ".*";
        break;
      case SelectItem::Kind::kColumn:
        // Checking here gives the client a clear error before a statement is sent.
        if (!b.catalog.has_column(table, item.name)) {
          error = unknown_column(table, item.name);
          return std::nullopt;
        }
        out += alias + "." + quote_ident(item.name) + " AS " +
               quote_ident(item.alias.empty() ? item.name : item.alias);
        break;
      case SelectItem::Kind::kEmbed: {
        // The alias is taken before recursing, so nested embeddings get later numbers and do not
        // clash with this one.
        const std::string child = b.next_alias();
        auto embedding = find_embedding(b.catalog, table, item, alias, child);
        if (!embedding) {
          error =
              rest_error(400, "PGRST200",
                         "Could not find a relationship between '" + table + "' and '" + item.name +
                             "' in the schema cache",
                         "Searched for a foreign key relationship between '" + table + "' and '" +
                             item.name + "' in the schema 'public', but no matches were found.");
          return std::nullopt;
        }
        // Inner embeddings below this one restrict the child's rows, not the parent's, so they are
        // gathered apart and added to the child's WHERE.
        std::vector<std::string> child_inner;
        std::vector<SelectItem> children = item.children;
        if (children.empty())
          children.push_back(SelectItem{SelectItem::Kind::kStar, {}, {}, {}, {}});
        auto list = build_select(b, embedding->target, child, children, child_inner, error);
        if (!list) return std::nullopt;
        std::string where = embedding->join;
        for (const auto& c : child_inner) where += " AND " + c;
        const std::string from =
            cat(" FROM ", table_ref(embedding->target), " ", child, " WHERE ", where);
        // Names the derived table after the child, such as et1 for t1, so that the whole row can
        // be passed to the JSON function.
        const std::string row = "e" + child;
        // A scalar subquery may return one row at most. That holds here because PostgreSQL
        // requires the target of a foreign key to be unique. Without a match the result is null.
        if (embedding->to_one) {
          out += cat("(SELECT row_to_json(", row, ") FROM (SELECT ", *list, from, ") ", row, ")");
        } else {
          // json_agg gives NULL over no rows, so coalesce turns an empty relationship into [].
          out += cat("(SELECT coalesce(json_agg(", row, "), '[]'::json) FROM (SELECT ", *list, from,
                     ") ", row, ")");
        }
        out += " AS " + quote_ident(item.alias.empty() ? item.name : item.alias);
        // The subquery above yields null or [] when nothing matches and so cannot remove the
        // parent row. This EXISTS does, and as it reuses `from` it also honours the inner
        // conditions nested below.
        if (item.hint == "inner") {
          inner_conditions.push_back("EXISTS (SELECT 1" + from + ")");
        }
        break;
      }
    }
  }
  return out;
}

// ---- filters ----

struct Operator {
  std::string_view name;
  std::string_view sql;
};
// The SQL operator is copied from this table, not from the request. "is" and "in" are absent
// because their right-hand side is not a single parameter; build_condition handles them itself.
constexpr Operator kOperators[] = {
    {"eq", "="},   {"neq", "<>"},    {"gt", ">"},        {"gte", ">="},  {"lt", "<"},
    {"lte", "<="}, {"like", "LIKE"}, {"ilike", "ILIKE"}, {"match", "~"}, {"imatch", "~*"}};

// Splits a parenthesised list at top-level commas, honouring quotes.
std::optional<std::vector<std::string>> split_list(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      // Copies the escaped character along with its backslash, so \" does not end the quoted
      // stretch.
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    // A closing parenthesis without an opening one fails at once, even if a later "(" would
    // balance the count.
    if (c == ')' && --depth < 0) return std::nullopt;
    if (c == ',' && depth == 0) {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next part is
      // collected.
      current.clear();
      continue;
    }
    current += c;
  }
  if (quoted || depth != 0) return std::nullopt;
  parts.push_back(std::move(current));
  return parts;
}

// A value as written in a logic tree or an `in` list: "quoted" or bare.
std::optional<std::string> unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      // The bound leaves out the closing quote, so a backslash right before it is kept as an
      // ordinary character.
      if (text[i] == '\\' && i + 2 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  // A bare value must not contain a quote, which rejects half-quoted text such as ab"c.
  if (text.find('"') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// `[not.]op.value` applied to a checked column. `in_tree`: the value may be
// quoted, as in logic trees.
std::optional<std::string> build_condition(Builder& b, const std::string& table,
                                           const std::string& column, std::string_view spec,
                                           bool in_tree, const std::string& original,
                                           ApiError& error) {
  // The column is checked before the operator, so a request wrong in both gets the unknown-column
  // error.
  if (!b.catalog.has_column(table, column)) {
    error = unknown_column(table, column);
    return std::nullopt;
  }
  bool negate = false;
  if (spec.starts_with("not.")) {
    negate = true;
    spec.remove_prefix(4);
  }
  const auto dot = spec.find('.');
  if (dot == std::string_view::npos) {
    error = parse_error("filter", original, original.size(),
                        "unexpected end of input expecting operator (eq, gt, ...)");
    return std::nullopt;
  }
  const std::string op(spec.substr(0, dot));
  std::string_view raw = spec.substr(dot + 1);
  // Conditions refer to the alias t0, so `table` has to be the requested table, not an embedded
  // one.
  const std::string col = "t0." + quote_ident(column);
  std::string condition;
  // IS takes a keyword and not a parameter, so the value goes into the SQL text itself. That is
  // why it must equal one of the four words below; is.NULL and is.null both give IS NULL.
  if (op == "is") {
    std::string v(raw);
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v != "null" && v != "true" && v != "false" && v != "unknown") {
      // In a plain filter `raw` is the tail of `original`, so the difference in size is its
      // offset: for is.maybe it is 8 - 5 = 3, reported as column 4.
      error = parse_error("filter", original, original.size() - raw.size(),
                          "unexpected \"" + std::string(raw) +
                              "\" expecting null or trilean value (unknown, true, false)");
      return std::nullopt;
    }
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    condition = col + " IS " + v;
  } else if (op == "in") {
    if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')') {
      error = parse_error("filter", original, original.size() - raw.size(),
                          "unexpected \"" + std::string(raw.substr(0, 1)) + "\" expecting \"(\"");
      return std::nullopt;
    }
    const auto items = split_list(raw.substr(1, raw.size() - 2));
    if (!items) {
      error = parse_error("filter", original, original.size(), "unbalanced list");
      return std::nullopt;
    }
    std::string list;
    for (const auto& item : *items) {
      // `in.()` splits into one empty part and means an empty list. To match the empty string it
      // has to be written as `in.("")`, which is not empty before unquoting.
      if (item.empty() && items->size() == 1) break;
      auto v = unquote(item);
      if (!v) {
        error = parse_error("filter", original, original.size(), "unexpected \"\\\"\"");
        return std::nullopt;
      }
      if (!list.empty()) list += ", ";
      // Each element gets its own parameter, so in.(1,2) becomes IN ($1, $2) when nothing was
      // bound before.
      list += b.param(*v);
    }
    // SQL does not allow IN (), so an empty list becomes a condition that no row meets.
    condition = list.empty() ? "false" : col + " IN (" + list + ")";
  } else {
    const auto found = std::find_if(std::begin(kOperators), std::end(kOperators),
                                    [&](const Operator& o) { return o.name == op; });
    if (found == std::end(kOperators)) {
      error = parse_error("filter", original, original.size() - spec.size(),
                          "unexpected \"" + op + "\" expecting operator (eq, gt, ...)");
      return std::nullopt;
    }
    std::string value(raw);
    // In a tree, quotes protect commas and parentheses and are removed here. In a plain filter
    // they belong to the value, so eq."a" compares with the three characters "a".
    if (in_tree) {
      auto v = unquote(raw);
      if (!v) {
        error = parse_error("logic tree", original, original.size(), "unexpected \"\\\"\"");
        return std::nullopt;
      }
      value = *v;
    }
    const bool pattern = op == "like" || op == "ilike" || op == "match" || op == "imatch";
    // The asterisk is the wildcard of like and ilike and becomes SQL's %. The regular-expression
    // operators keep it, since it has its own meaning there.
    if (op == "like" || op == "ilike") std::replace(value.begin(), value.end(), '*', '%');
    // Patterns compare text, so the column is cast and other types can be searched as well.
    // Without the cast the database infers the parameter's type from the column, so "5" works
    // against an integer.
    condition = (pattern ? col + "::text" : col) + " " + std::string(found->sql) + " " +
                b.param(std::move(value));
  }
  // NOT over a comparison with NULL is still NULL, so a row whose column is NULL matches neither
  // eq nor not.eq.
  return negate ? "NOT (" + condition + ")" : condition;
}

// Declared ahead because trees and their elements call each other.
std::optional<std::string> build_tree(Builder& b, const std::string& table, bool is_or,
                                      std::string_view list, const std::string& original, int depth,
                                      ApiError& error);

// One element of a logic tree: a nested tree or `col.[not.]op.value`.
std::optional<std::string> build_tree_element(Builder& b, const std::string& table,
                                              std::string_view element, const std::string& original,
                                              int depth, ApiError& error) {
  bool negate = false;
  std::string_view rest = element;
  if (rest.starts_with("not.")) {
    negate = true;
    rest.remove_prefix(4);
  }
  for (const bool is_or : {true, false}) {
    const std::string_view head = is_or ? "or(" : "and(";
    if (rest.starts_with(head) && rest.ends_with(")")) {
      // Cuts off the operator word but keeps its parenthesis, since build_tree expects the list
      // with both: or(a.eq.1,b.eq.2) is passed on as (a.eq.1,b.eq.2).
      auto inner =
          build_tree(b, table, is_or, rest.substr(head.size() - 1), original, depth + 1, error);
      if (!inner) return std::nullopt;
      return negate ? "NOT " + *inner : *inner;
    }
  }
  // Starts from the whole element again, not from `rest`. The negated form of a single filter is
  // id.not.eq.1, and that "not." is read by build_condition.
  Cursor cur{element};
  auto column = parse_ident(cur);
  if (!column || !cur.take('.')) {
    error = parse_error("logic tree", original, 0,
                        cur.unexpected() + " expecting field name or logic operator");
    return std::nullopt;
  }
  return build_condition(b, table, *column, element.substr(cur.pos), true, original, error);
}

// Joins the elements with OR or AND and brackets each one as well as the whole, so precedence does
// not depend on what surrounds it. As an or tree, (id.eq.1,name.like.a*) becomes ((t0."id" = $1)
// OR (t0."name"::text LIKE $2)), with a% as the second value.
std::optional<std::string> build_tree(Builder& b, const std::string& table, bool is_or,
                                      std::string_view list, const std::string& original, int depth,
                                      ApiError& error) {
  // The depth limit bounds the recursion; the outermost tree has depth 0.
  if (depth > 16 || list.size() < 2 || list.front() != '(' || list.back() != ')') {
    error = parse_error("logic tree", original, 0, "expecting \"(\" ... \")\"");
    return std::nullopt;
  }
  const auto elements = split_list(list.substr(1, list.size() - 2));
  // `()` splits into one empty element, which would otherwise produce a misleading field-name
  // error.
  if (!elements || elements->empty() || (elements->size() == 1 && elements->front().empty())) {
    error = parse_error("logic tree", original, 0, "expecting a filter list");
    return std::nullopt;
  }
  std::string out;
  for (const auto& element : *elements) {
    auto condition = build_tree_element(b, table, element, original, depth, error);
    if (!condition) return std::nullopt;
    if (!out.empty()) out += is_or ? " OR " : " AND ";
    out += "(" + *condition + ")";
  }
  return "(" + out + ")";
}

// ---- order, limit ----

std::optional<std::string> build_order(const Catalog& catalog, const std::string& table,
                                       const std::string& value, ApiError& error) {
  const auto items = split_list(value);
  std::string out;
  // A list that cannot be split runs the loop zero times and is reported after it.
  for (const auto& item : items.value_or(std::vector<std::string>{})) {
    Cursor cur{item};
    auto column = parse_ident(cur);
    if (!column) {
      error = parse_error("order", value, 0, cur.unexpected() + " expecting field name");
      return std::nullopt;
    }
    std::string direction;
    std::string nulls;
    while (cur.take('.')) {
      const auto start = cur.pos;
      while (!cur.done() && cur.peek() != '.') ++cur.pos;
      const std::string word(cur.text.substr(start, cur.pos - start));
      // A direction is accepted once and before the nulls word, matching SQL's order;
      // name.nullslast.desc is refused.
      if ((word == "asc" || word == "desc") && direction.empty() && nulls.empty()) {
        direction = word == "asc" ? " ASC" : " DESC";
      } else if ((word == "nullsfirst" || word == "nullslast") && nulls.empty()) {
        nulls = word == "nullsfirst" ? " NULLS FIRST" : " NULLS LAST";
      } else {
        error = parse_error("order", value, start,
                            "unexpected \"" + word +
                                "\" expecting \"asc\", \"desc\", "
                                "\"nullsfirst\" or \"nullslast\"");
        return std::nullopt;
      }
    }
    if (!cur.done()) {
      error = parse_error("order", value, cur.pos, cur.unexpected() + " expecting \".\"");
      return std::nullopt;
    }
    if (!catalog.has_column(table, *column)) {
      error = unknown_column(table, *column);
      return std::nullopt;
    }
    if (!out.empty()) out += ", ";
    out += cat("t0.", quote_ident(*column), direction, nulls);
  }
  if (!items || out.empty()) {
    error = parse_error("order", value, 0, "expecting field name");
    return std::nullopt;
  }
  return out;
}

// The whole text must be a number from zero up. Empty text, "10a", "-1" and overflow give none, so
// the result can be written into LIMIT and OFFSET as digits.
std::optional<long long> parse_count(const std::string& text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace

ApiError rest_error(int status, std::string code, std::string message,
                    std::optional<std::string> details, std::optional<std::string> hint) {
  ApiError error;
  error.status = status;
  // The four keys are present in each error body; details and hint are null when not given.
  error.body = json::object();
  error.body["code"] = std::move(code);
  error.body["details"] = details ? json(*details) : json(nullptr);
  error.body["hint"] = hint ? json(*hint) : json(nullptr);
  error.body["message"] = std::move(message);
  return error;
}

bool Catalog::has_column(const std::string& table, const std::string& column) const {
  const auto it = columns.find(table);
  // An unknown table has no columns, so the answer is false and not an exception. Names compare by
  // exact case.
  return it != columns.end() &&
         std::find(it->second.begin(), it->second.end(), column) != it->second.end();
}

// Reads columns and foreign keys in one batch, so both come from the same transaction. On failure
// `why` holds the database's message and the caller may try again.
std::optional<Catalog> Catalog::load(PgConnection& connection, std::string& why) {
  PgBatch batch;
  // Covers ordinary tables, views and partitioned tables. System columns have numbers below 1 and
  // dropped columns keep their entry in pg_attribute, so both are filtered out.
  batch.add(
      "SELECT c.relname, a.attname FROM pg_attribute a "
      "JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'p') AND a.attnum > 0 "
      "AND NOT a.attisdropped ORDER BY c.relname, a.attnum");
  // Takes keys of a single column, because an embedding joins on one pair of columns. The order by
  // constraint name decides which key find_embedding meets first.
  batch.add(
      "SELECT cl.relname, a.attname, fcl.relname, fa.attname FROM pg_constraint co "
      "JOIN pg_class cl ON cl.oid = co.conrelid "
      "JOIN pg_namespace n ON n.oid = cl.relnamespace "
      "JOIN pg_class fcl ON fcl.oid = co.confrelid "
      "JOIN pg_namespace fn ON fn.oid = fcl.relnamespace "
      "JOIN pg_attribute a ON a.attrelid = co.conrelid AND a.attnum = co.conkey[1] "
      "JOIN pg_attribute fa ON fa.attrelid = co.confrelid AND fa.attnum = co.confkey[1] "
      "WHERE co.contype = 'f' AND n.nspname = 'public' AND fn.nspname = 'public' "
      "AND cardinality(co.conkey) = 1 ORDER BY co.conname");
  auto outcome = connection.run(batch);
  if (!outcome.ok()) {
    why = outcome.message();
    return std::nullopt;
  }
  Catalog catalog;
  // Results stand in the order of the add() calls: columns first, then foreign keys.
  for (const auto& row : outcome.results[0].rows)
    catalog.columns[row[0].value_or("")].push_back(row[1].value_or(""));
  for (const auto& row : outcome.results[1].rows) {
    catalog.foreign_keys.push_back(
        {row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or("")});
  }
  return catalog;
}

// Exact codes are tested before their class, so moving the class tests up would change answers:
// 53400 gives 500 although class 53 gives 503, and 25006 gives 405 although class 25 gives 500. A
// code that matches nothing, such as 23502, ends as 400.
int status_for_sqlstate(const std::string& s, bool authenticated) {
  // The same refusal by the database asks an anonymous caller to sign in and tells a signed-in one
  // that it is forbidden.
  if (s == "42501") return authenticated ? 403 : 401;
  if (s == "23503" || s == "23505") return 409;
  if (s == "25006") return 405;
  if (s == "42883" || s == "42P01") return 404;
  if (s == "P0001") return 400;
  if (s == "53400" || s == "42P17") return 500;
  const std::string c = s.substr(0, 2);
  if (c == "08" || c == "53") return 503;
  if (c == "0L" || c == "0P" || c == "28") return 403;
  if (c == "09" || c == "25" || c == "2D" || c == "38" || c == "39" || c == "3B" || c == "40" ||
      c == "54" || c == "55" || c == "57" || c == "58" || c == "F0" || c == "HV" || c == "P0" ||
      c == "XX") {
    return 500;
  }
  return 400;
}

// Returns the statement with its parameters or the error to send. It does not touch the database,
// and it stops at the first problem found.
std::variant<RestPlan, ApiError> plan_rest(const Catalog& catalog, const RestRequest& request) {
  const std::string& table = request.table;
  if (!catalog.has_table(table)) {
    return rest_error(404, "PGRST205",
                      "Could not find the table 'public." + table + "' in the schema cache");
  }
  Builder b{catalog, {}, 0};
  ApiError error;

  // Mutations bind the body first, as $1.
  std::vector<std::string> body_columns;
  // The insert and update texts below name $1 literally, so the body must be bound before a filter
  // is. In a PATCH with members, filter values therefore start at $2.
  bool body_is_array = false;
  if (request.method == RestMethod::kPost || request.method == RestMethod::kPatch) {
    // With exceptions turned off, bad JSON gives a discarded value, which the test below catches.
    const json body = json::parse(request.body, nullptr, false);
    // An insert takes one object or a non-empty array of objects; an update takes a single object.
    const bool objects =
        body.is_object() ||
        (request.method == RestMethod::kPost && body.is_array() && !body.empty() &&
         std::all_of(body.begin(), body.end(), [](const json& v) { return v.is_object(); }));
    if (body.is_discarded() || !objects) {
      return rest_error(400, "PGRST102", "Empty or invalid json");
    }
    body_is_array = body.is_array();
    // The first row decides the column list for the whole insert.
    const json& first = body_is_array ? body.front() : body;
    for (const auto& [key, value] : first.items()) body_columns.push_back(key);
    if (body_is_array) {
      for (const auto& row : body) {
        // Equal size plus every key of the first row being present means the same set of keys,
        // whatever their order.
        if (row.size() != first.size() ||
            !std::all_of(body_columns.begin(), body_columns.end(),
                         [&](const std::string& k) { return row.contains(k); })) {
          return rest_error(400, "PGRST102", "All object keys must match");
        }
      }
    }
    for (const auto& column : body_columns) {
      if (!catalog.has_column(table, column)) {
        return rest_error(
            400, "PGRST204",
            cat("Could not find the '", column, "' column of '", table, "' in the schema cache"));
      }
    }
    // Without members nothing of the body reaches the statement.
    if (!body_columns.empty()) b.param(request.body);
  }
  // Filters do not apply to inserts.
  const bool filters_apply = request.method != RestMethod::kPost;

  // Without a select parameter the answer has all columns.
  std::vector<SelectItem> select{SelectItem{SelectItem::Kind::kStar, {}, {}, {}, {}}};
  std::vector<std::string> conditions;
  std::string order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  // Filters from repeated keys add up and are joined with AND, while a later select, order, limit
  // or offset replaces an earlier one.
  for (const auto& [key, value] : request.params) {
    if (key == "select") {
      const std::string text = strip_whitespace(value);
      // An empty select keeps what was chosen before, by default all columns.
      if (text.empty()) continue;
      Cursor cur{text};
      std::string details;
      auto items = parse_select_list(cur, details, 0);
      if (items && !cur.done()) details = cur.unexpected() + " expecting \",\" or end of input";
      // Leftover text counts as an error too, since the list parser stops quietly at a character
      // it does not know.
      if (!items || !cur.done()) return parse_error("select parameter", text, cur.pos, details);
      select = std::move(*items);
    } else if (key == "order") {
      auto o = build_order(catalog, table, value, error);
      if (!o) return error;
      order = *o;
    } else if (key == "limit" || key == "offset") {
      const auto n = parse_count(value);
      if (!n) return parse_error(key + " parameter", value, 0, "expecting a non-negative integer");
      (key == "limit" ? limit : offset) = n;
    } else if (key == "columns" || key == "on_conflict" || key == "apikey" || !filters_apply) {
      continue;
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      // Both "or" and "not.or" end this way; the other two keys mean AND.
      const bool is_or = key.ends_with("or");
      auto tree = build_tree(b, table, is_or, value, value, 0, error);
      if (!tree) return error;
      conditions.push_back(key.starts_with("not.") ? "NOT " + *tree : *tree);
    } else {
      // The key is parsed as an identifier, so a column named like a reserved key, such as order,
      // can be filtered by writing the key in double quotes. A dotted key leaves text behind and
      // is refused.
      Cursor cur{key};
      auto column = parse_ident(cur);
      if (!column || !cur.done()) {
        return parse_error("filter", cat(key, "=", value), 0,
                           "filters on embedded resources are not supported here");
      }
      auto condition = build_condition(b, table, *column, value, false, value, error);
      if (!condition) return error;
      conditions.push_back(*condition);
    }
  }

  std::vector<std::string> inner;
  const bool read = request.method == RestMethod::kGet;
  const bool wants_rows = read || request.return_representation;
  std::string select_sql;
  // A write that returns nothing skips this, so its select list is parsed but not checked against
  // the catalogue.
  if (wants_rows) {
    auto list = build_select(b, table, "t0", select, inner, error);
    if (!list) return error;
    select_sql = *list;
  }
  for (const auto& c : inner) conditions.push_back(c);
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? " WHERE " : " AND ") + c;

  // Both forms produce one text cell. For an object, json_agg over no rows is NULL and so is its
  // first element; for a list, the fallback is [].
  const std::string aggregate =
      request.want_object ? "(json_agg(r) -> 0)::text" : "coalesce(json_agg(r), '[]'::json)::text";
  std::string tail;
  if (!order.empty()) tail += " ORDER BY " + order;
  if (limit) tail += " LIMIT " + std::to_string(*limit);
  if (offset) tail += " OFFSET " + std::to_string(*offset);

  RestPlan plan;
  const std::string ref = table_ref(table);
  if (read) {
    // The count is taken outside the subquery, after LIMIT and OFFSET: 25 matching rows with
    // limit=10 count as 10.
    plan.sql = "SELECT " + aggregate + ", count(*) FROM (SELECT " + select_sql + " FROM " + ref +
               " t0" + where + tail + ") r";
  } else {
    // Each form of the change yields t0.*, the complete rows, because the outer select picks its
    // columns and join keys from them.
    std::string change;
    if (request.method == RestMethod::kPost) {
      std::string cols;
      for (const auto& c : body_columns) cols += (cols.empty() ? "" : ", ") + quote_ident(c);
      // A single object is wrapped in an array, so one statement form serves both bodies.
      // json_populate_recordset converts the values to the table's column types, and only the
      // named columns are inserted, leaving the rest to their defaults.
      const std::string source = body_is_array ? "$1::json" : "json_build_array($1::json)";
      // Without members every column takes its default.
      change = body_columns.empty() ? "INSERT INTO " + ref + " AS t0 DEFAULT VALUES RETURNING t0.*"
                                    : "INSERT INTO " + ref + " AS t0 (" + cols + ") SELECT " +
                                          cols + " FROM json_populate_recordset(NULL::" + ref +
                                          ", " + source + ") RETURNING t0.*";
    } else if (request.method == RestMethod::kPatch) {
      // UPDATE needs at least one SET item, so an empty object becomes a query that finds no rows
      // but has the same columns. The filters stay in the text because their parameters are
      // already bound and the database has to see them used.
      if (body_columns.empty()) {
        change = "SELECT t0.* FROM " + ref + " t0" +
                 (where.empty() ? " WHERE false" : where + " AND false");
      } else {
        std::string sets;
        for (const auto& c : body_columns) {
          // The left side must be a bare column name, as SQL allows no table alias there; the
          // value comes from b, the row built from the body.
          sets += (sets.empty() ? "" : ", ") + quote_ident(c) + " = b." + quote_ident(c);
        }
        change = "UPDATE " + ref + " AS t0 SET " + sets +
                 " FROM json_populate_record(NULL::" + ref + ", $1::json) b" + where +
                 " RETURNING t0.*";
      }
    } else {
      change = "DELETE FROM " + ref + " AS t0" + where + " RETURNING t0.*";
    }
    // A single-object request that changed a different number of rows is
    // undone: the check raises inside the transaction.
    const std::string count =
        request.want_object ? "auth.require_single_row(count(*))" : "count(*)";
    if (wants_rows) {
      // Reading m under the alias t0 lets the same select list serve reads and writes. Embedded
      // subqueries see the tables as they were before the change, since all parts of one statement
      // share a snapshot.
      plan.sql = "WITH m AS (" + change + ") SELECT " + aggregate + ", " + count +
                 " FROM (SELECT " + select_sql + " FROM m t0) r";
    } else {
      // The NULL keeps the shape of two columns, so the count is in the second one for each kind
      // of request.
      plan.sql = "WITH m AS (" + change + ") SELECT NULL, " + count + " FROM m";
    }
  }
  // Moved last, after the builders have added their values; b must not hand out placeholders after
  // this.
  plan.params = std::move(b.params);
  return plan;
}

}  // namespace tallyden::localservice
