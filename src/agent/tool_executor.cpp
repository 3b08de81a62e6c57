#include <functional>
#include <string_view>
#include <unordered_map>

#include "agent/agent_system.hpp"
#include "documents/document_tools.hpp"
#include "mcp_sql/sql_tools.hpp"
#include "web_search/web_search.hpp"

namespace corvane::agent {

namespace {

using ToolBody = std::function<Result<std::string>(AgentSystem&, const json::Json&)>;

template <Result<std::string> (*F)(const json::Json&)>
Result<std::string> plain(AgentSystem&, const json::Json& p) {
  return F(p);
}

// Every registered name has a body here.
const std::unordered_map<std::string_view, ToolBody>& bodies() {
  static const std::unordered_map<std::string_view, ToolBody> table = {
      {"shell_execute", plain<&AgentSystem::execute_shell>},
      {"file_read", plain<&AgentSystem::execute_file_read>},
      {"file_write", plain<&AgentSystem::execute_file_write>},
      {"file_list", plain<&AgentSystem::execute_file_list>},
      {"process_list", plain<&AgentSystem::execute_process_list>},
      {"system_info", plain<&AgentSystem::execute_system_info>},
      {"browser_open", plain<&AgentSystem::execute_browser_open>},
      {"web_search", plain<&web_search::execute_web_search>},
      {"map_open", plain<&AgentSystem::execute_map_open>},
      {"youtube_search", plain<&AgentSystem::execute_youtube_search>},
      {"text_translate", plain<&AgentSystem::execute_text_translate>},
      {"document_summarize", plain<&documents::document_summarize>},
      {"excel_improve", plain<&documents::excel_improve>},
      {"word_improve", plain<&documents::word_improve>},
      {"sql_connect", mcp_sql::tool_sql_connect},
      {"sql_query", mcp_sql::tool_sql_query},
      {"sql_list_tables", mcp_sql::tool_sql_list_tables},
      {"sql_describe_table", mcp_sql::tool_sql_describe_table},
      {"sql_disconnect", mcp_sql::tool_sql_disconnect},
  };
  return table;
}

}  // namespace

Result<ToolResult> AgentSystem::execute_tool(const ToolCall& call) {
  const ToolDefinition* tool = find_tool(call.tool_name);
  if (!tool) return fail("Tool non trovato");
  if (tool->dangerous && !allow_dangerous) return ToolResult::failed(call.tool_name, "Tool pericoloso: conferma richiesta");

  const json::Json& params = call.parameters;
  auto body = bodies().find(tool->name);
  Result<std::string> out = body != bodies().end() ? body->second(*this, params)
                                                   : fail("Tool non ancora disponibile in questa versione");
  // One grant covers exactly one dangerous run, however it ended; cleared under the same lock.
  if (tool->dangerous) allow_dangerous = false;
  if (!out) return ToolResult::failed(call.tool_name, out.error().message());
  return ToolResult::ok(call.tool_name, std::move(*out));
}

}  // namespace corvane::agent
