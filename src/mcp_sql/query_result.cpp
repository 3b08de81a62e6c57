#include "mcp_sql/query_result.hpp"

namespace corvane::mcp_sql {

json::Json to_json(const QueryResult& result) {
  json::Json columns = json::Json::array();
  for (const auto& c : result.columns) {
    json::Json col = json::Json::object();
    col["name"] = c.name;
    col["data_type"] = c.data_type;
    columns.push_back(std::move(col));
  }
  json::Json rows = json::Json::array();
  for (const auto& r : result.rows) rows.push_back(r);
  json::Json out = json::Json::object();
  out["columns"] = std::move(columns);
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace corvane::mcp_sql
