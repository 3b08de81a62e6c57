/*
 * Builds the JSON answer of a result and backs the size limits. to_json writes the columns and
 * then the rows; its rvalue form moves each row out and leaves `rows` empty. row_bytes estimates
 * one row in the pretty-printed block, and cut_text words the truncation note from the result's
 * cut.
 */
#include "mcp_sql/query_result.hpp"

#include <fmt/format.h>

namespace corvane::mcp_sql {

namespace {

json::Json columns_json(const QueryResult& result) {
  json::Json columns = json::Json::array();
  for (const auto& c : result.columns) {
    json::Json col = json::Json::object();
    col["name"] = c.name;
    col["data_type"] = c.data_type;
    columns.push_back(std::move(col));
  }
  return columns;
}

}  // namespace

json::Json to_json(const QueryResult& result) {
  json::Json rows = json::Json::array();
  for (const auto& r : result.rows) rows.push_back(r);
  json::Json out = json::Json::object();
  out["columns"] = columns_json(result);
  out["rows"] = std::move(rows);
  return out;
}

json::Json to_json(QueryResult&& result) {
  json::Json rows = json::Json::array();
  for (auto& r : result.rows) rows.push_back(std::move(r));
  result.rows.clear();
  json::Json out = json::Json::object();
  out["columns"] = columns_json(result);
  out["rows"] = std::move(rows);
  return out;
}

std::size_t row_bytes(const json::Json& row) {
  // "    {\n", "    },\n", and per value six blanks, the quoted key, ": ", ",\n".
  std::size_t n = 13;
  // For the row {"id": 7, "name": "abc"} this gives 13, plus 12+2+24 for id, plus 12+4+3 for name,
  // which is 70. A number always counts 24 and any other non-string counts 5.
  for (const auto& [key, value] : row.items()) {
    n += 12 + key.size();
    if (value.is_string()) n += value.get_ref<const std::string&>().size();
    else if (value.is_number()) n += 24;
    else n += 5;
  }
  return n;
}

std::optional<std::string> cut_text(const QueryResult& result) {
  if (!result.cut) return std::nullopt;
  const ResultLimits& l = result.cut->limits;
  // A byte limit is shown in whole MiB by shifting right 20 bits (32 MiB for the command limit).
  // The row number is the count of rows kept.
  const std::string limit = result.cut->by_bytes ? fmt::format("{} MiB", l.bytes >> 20) : fmt::format("{} righe", l.rows);
  return fmt::format(
      "risultato troncato alla riga {} (superato il limite di {}): le righe successive non sono state lette e la "
      "query è stata annullata",
      result.rows.size(), limit);
}

}  // namespace corvane::mcp_sql
