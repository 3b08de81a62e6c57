#pragma once
// The agent's state: the fixed registry of the nineteen tools, the two shared SQL handles
// and the one-shot permission for dangerous tools. Always reached through AppState's
// `agent` lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcp_sql/connection_registry.hpp"
#include "support/error.hpp"
#include "tools/tool_types.hpp"

namespace corvane::agent {

// Hashes tool names with a seed drawn once per process, so the registry's iteration
// order is not the insertion order and may change between runs.
struct SeededHash {
  std::size_t operator()(const std::string& s) const noexcept;
};

using ToolRegistry = std::unordered_map<std::string, tools::ToolRow, SeededHash>;

struct AgentSystem {
  ToolRegistry tools;
  mcp_sql::SqlConnectionManager sql_manager;
  mcp_sql::ActiveSqlConnection active_sql_connection;
  bool allow_dangerous = false;

  // The registry from every module's rows, the SQL tools bound to these two handles.
  static AgentSystem with_shared_state(mcp_sql::SqlConnectionManager sql_manager,
                                       mcp_sql::ActiveSqlConnection active_sql_connection);

  // Exact, case-sensitive lookup; null when no tool has that name.
  const tools::ToolDefinition* find_tool(const std::string& name) const;

  // The Markdown tool list of the preamble, blocks in the registry's iteration order.
  std::string get_tools_description() const;

  // The fenced json tool calls of a model reply, in reply order.
  static std::vector<tools::ToolCall> parse_tool_calls(std::string_view response);

  // Runs one call; the caller holds the agent lock for the whole run. Fails only for an
  // unknown tool ("Tool non trovato"); every other outcome is a ToolResult. The one-shot
  // permission is cleared after every run of a dangerous tool.
  Result<tools::ToolResult> execute_tool(const tools::ToolCall& call);
};

}  // namespace corvane::agent
