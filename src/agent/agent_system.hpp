#pragma once
// The agent's state: the fixed registry of the nineteen tools, the two shared SQL handles
// and the one-shot permission for dangerous tools. Always reached through AppState's
// `agent` lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/tool_types.hpp"
#include "mcp_sql/connection_registry.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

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

  // The Markdown tool list of the preamble, blocks in the registry's iteration order.
  std::string get_tools_description() const;

  // The fenced json tool calls of a model reply, in reply order.
  static std::vector<ToolCall> parse_tool_calls(std::string_view response);

  // Runs one call; the caller holds the agent lock for the whole run. Fails only for an
  // unknown tool ("Tool non trovato"); every other outcome is a ToolResult. The one-shot
  // permission is cleared after every run of a dangerous tool.
  Result<ToolResult> execute_tool(const ToolCall& call);

  // Tool bodies: the call's parameters in, the output text or an error out.
  static Result<std::string> execute_shell(const json::Json& parameters);
  static Result<std::string> execute_file_read(const json::Json& parameters);
  static Result<std::string> execute_file_write(const json::Json& parameters);
  static Result<std::string> execute_file_list(const json::Json& parameters);
  static Result<std::string> execute_process_list(const json::Json& parameters);
  static Result<std::string> execute_system_info(const json::Json& parameters);
  static Result<std::string> execute_browser_open(const json::Json& parameters);
  static Result<std::string> execute_map_open(const json::Json& parameters);
  static Result<std::string> execute_youtube_search(const json::Json& parameters);
  static Result<std::string> execute_text_translate(const json::Json& parameters);
};

// The nineteen definitions in registry order.
const std::vector<ToolDefinition>& tool_definitions();

}  // namespace corvane::agent
