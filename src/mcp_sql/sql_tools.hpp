#pragma once
// The five SQL tools; the executor calls them with the agent already locked.
#include <string>
#include <vector>

#include "mcp_sql/connection_registry.hpp"
#include "mcp_sql/query_result.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "tools/tool_types.hpp"

namespace corvane::mcp_sql {

// The rows of the five tools, bound to the registry and the active id they work on.
std::vector<tools::ToolRow> tools(SqlHandles handles);

Result<std::string> tool_sql_connect(const SqlHandles& sql, const json::Json& parameters);
Result<std::string> tool_sql_query(const SqlHandles& sql, const json::Json& parameters);
Result<std::string> tool_sql_list_tables(const SqlHandles& sql, const json::Json& parameters);
Result<std::string> tool_sql_describe_table(const SqlHandles& sql, const json::Json& parameters);
Result<std::string> tool_sql_disconnect(const SqlHandles& sql, const json::Json& parameters);

// Parts of the reports, for tests.
std::string column_profile(const QueryResult& result);
std::string query_report(const QueryResult& result);
std::string list_tables_report(const QueryResult& result);
std::string describe_table_report(const std::string& schema, const std::string& table, const QueryResult& result);
std::string json_block(const QueryResult& result);

}  // namespace corvane::mcp_sql
