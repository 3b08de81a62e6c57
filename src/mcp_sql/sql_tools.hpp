#pragma once
// The five SQL tools; the executor calls them with the agent already locked.
#include <string>

#include "agent/agent_system.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::mcp_sql {

Result<std::string> tool_sql_connect(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_query(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_list_tables(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_describe_table(agent::AgentSystem& agent, const json::Json& parameters);
Result<std::string> tool_sql_disconnect(agent::AgentSystem& agent, const json::Json& parameters);

}  // namespace corvane::mcp_sql
