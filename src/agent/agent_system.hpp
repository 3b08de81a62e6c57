#pragma once
// The agent's state: the fixed registry of the nineteen tools, the two shared SQL handles
// and the one-shot permission for dangerous tools. Always reached through AppState's
// `agent` lock.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcp_sql/connection_registry.hpp"

namespace corvane::agent {

struct ToolParameter {
  std::string name;
  std::string param_type;
  std::string description;
  bool required = false;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  std::vector<ToolParameter> parameters;
  bool dangerous = false;
};

// Hashes tool names with a seed drawn once per process, so the registry's iteration
// order is not the insertion order and may change between runs.
struct SeededHash {
  std::size_t operator()(const std::string& s) const noexcept;
};

using ToolRegistry = std::unordered_map<std::string, ToolDefinition, SeededHash>;

struct AgentSystem {
  ToolRegistry tools;
  mcp_sql::SqlConnectionManager sql_manager;
  mcp_sql::ActiveSqlConnection active_sql_connection;
  bool allow_dangerous = false;

  static AgentSystem with_shared_state(mcp_sql::SqlConnectionManager sql_manager,
                                       mcp_sql::ActiveSqlConnection active_sql_connection);

  // Exact, case-sensitive lookup; null when no tool has that name.
  const ToolDefinition* find_tool(const std::string& name) const;
};

// The nineteen definitions in registry order.
const std::vector<ToolDefinition>& tool_definitions();

}  // namespace corvane::agent
