#pragma once
// The five SQL tools; the executor calls them with the agent already locked.
#include <string>

#include "agent/agent_system.hpp"
#include "mcp_sql/query_result.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::mcp_sql {

Result<std::string> tool_sql_connect(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_query(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_list_tables(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_describe_table(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_disconnect(agent::AgentSystem& agent, const json::Json& parameters);

// Parts of the reports, for tests.
std::string column_profile(const QueryResult& result);
std::string query_report(const QueryResult& result);
std::string list_tables_report(const QueryResult& result);
std::string describe_table_report(const std::string& schema, const std::string& table, const QueryResult& result);
std::string json_block(const QueryResult& result);

}  // namespace corvane::mcp_sql
