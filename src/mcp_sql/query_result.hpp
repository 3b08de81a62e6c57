#pragma once
// The shape of every SQL result: the columns of the first result set with a type word
// each, and its rows as objects from column name to JSON value.
#include <string>
#include <vector>

#include "support/json.hpp"

namespace corvane::mcp_sql {

struct SqlColumnInfo {
  std::string name;
  std::string data_type;
};

struct QueryResult {
  std::vector<SqlColumnInfo> columns;
  std::vector<json::Json> rows;  // objects
};

// {"columns": [{"name", "data_type"}...], "rows": [...]}, keys in declared order.
json::Json to_json(const QueryResult& result);

}  // namespace corvane::mcp_sql
