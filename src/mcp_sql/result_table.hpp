#pragma once
// The Markdown preview of a query result shown by the agent's SQL tools.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_sql/query_result.hpp"
#include "support/json.hpp"

namespace corvane::mcp_sql {

// Header, separator and the first max_rows rows; nothing when there are no columns.
std::optional<std::string> render_result_table(const mcp_sql::QueryResult& result, std::size_t max_rows);
// One JSON value as a short cell text.
std::string value_to_display(const json::Json& value);
// One line, trimmed, at most 60 characters ("..." marks a cut).
std::string truncate_string(std::string_view text);

}  // namespace corvane::mcp_sql
