#pragma once
// The commands of the SQL Server access.
#include "commands/command_table.hpp"
#include "mcp_sql/connection_registry.hpp"

namespace corvane::mcp_sql {

// `connections` and `active` are handles on the registry and the active id the agent's
// SQL tools share.
void register_mcp_sql_commands(commands::CommandTable& t, SqlConnectionManager connections,
                               ActiveSqlConnection active);

}  // namespace corvane::mcp_sql
