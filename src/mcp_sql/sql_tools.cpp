#include "mcp_sql/sql_tools.hpp"

namespace corvane::mcp_sql {

namespace {
Result<std::string> unavailable() { return fail("Accesso a SQL Server non ancora disponibile in questa versione"); }
}  // namespace

Result<std::string> tool_sql_connect(agent::AgentSystem&, const json::Json&) { return unavailable(); }
Result<std::string> tool_sql_query(agent::AgentSystem&, const json::Json&) { return unavailable(); }
Result<std::string> tool_sql_list_tables(agent::AgentSystem&, const json::Json&) { return unavailable(); }
Result<std::string> tool_sql_describe_table(agent::AgentSystem&, const json::Json&) { return unavailable(); }
Result<std::string> tool_sql_disconnect(agent::AgentSystem&, const json::Json&) { return unavailable(); }

}  // namespace corvane::mcp_sql
