#include "agent/agent_system.hpp"

#include "tools/tool_text.hpp"

namespace corvane::agent {

Result<tools::ToolResult> AgentSystem::execute_tool(const tools::ToolCall& call) {
  auto it = tools.find(call.tool_name);
  if (it == tools.end()) return fail("Tool non trovato");
  const tools::ToolRow& tool = it->second;
  const bool dangerous = tool.definition.dangerous;
  if (dangerous && !allow_dangerous) return tools::ToolResult::failed(call.tool_name, "Tool pericoloso: conferma richiesta");

  Result<std::string> out = tool.body(call.parameters);
  // One grant covers exactly one dangerous run, however it ended; cleared under the same lock.
  if (dangerous) allow_dangerous = false;
  // What the page shows and hands back to the model, within the tool text bound.
  if (!out) return tools::ToolResult::failed(call.tool_name, tools::cut_tool_text(out.error().message()));
  return tools::ToolResult::ok(call.tool_name, tools::cut_tool_text(std::move(*out)));
}

}  // namespace corvane::agent
