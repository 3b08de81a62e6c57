#pragma once
// The shape of every SQL result: the columns of the first result set with a type word
// each, and its rows as objects from column name to JSON value.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "tools/tool_text.hpp"

namespace corvane::mcp_sql {

struct SqlColumnInfo {
  std::string name;
  std::string data_type;
};

// How much of a result is held. Past either bound the rest is not read: the query is
// cancelled on the server and the result says where it was cut. A server can stream an
// endless table, and a model can write a cross join.
struct ResultLimits {
  std::size_t rows;
  std::size_t bytes;  // of the rows as the tools' JSON block writes them (row_bytes)
};
// The commands answer every row they hold: far more than a reader of the answer takes
// in, and the answer stays some tens of megabytes.
inline constexpr ResultLimits kCommandResultLimits{100000, std::size_t{32} << 20};
// The tools show 20 to 50 rows and the result's JSON within their 1 MiB of text: twice
// that holds all they can ever show.
inline constexpr ResultLimits kToolResultLimits{100000, 2 * tools::kMaxToolText};

struct ResultCut {
  bool by_bytes = false;  // else by rows
  ResultLimits limits;
};

struct QueryResult {
  std::vector<SqlColumnInfo> columns;
  std::vector<json::Json> rows;  // objects
  // Set when the rows stopped at a bound; `rows` holds those before it.
  std::optional<ResultCut> cut;
};

// {"columns": [{"name", "data_type"}...], "rows": [...]}, keys in declared order.
json::Json to_json(const QueryResult& result);
// The same, the rows moved out.
json::Json to_json(QueryResult&& result);

// About the size of one row in the tools' pretty-printed JSON block.
std::size_t row_bytes(const json::Json& row);

// "risultato troncato alla riga N (superato il limite di ...): le righe successive non
// sono state lette e la query è stata annullata", or nothing for a whole result.
std::optional<std::string> cut_text(const QueryResult& result);

}  // namespace corvane::mcp_sql
