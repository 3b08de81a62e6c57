// Commands of the agent loop. Each takes the agent lock only for its own work;
// execute_tool holds it for the whole tool run (its argument is decoded before).
#include "agent/agent_system.hpp"
#include "main/command_table.hpp"

namespace corvane {

void register_agent_commands(CommandTable& t) {
  t.add({"get_tools_description", Mode::Async, true, [](ArgReader&, const AppStatePtr& state) -> Body {
           return [state]() -> Result<json::Json> {
             auto agent = state->agent.lock();
             return json::Json(agent->get_tools_description());
           };
         }});
  t.add({"parse_tool_calls", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           std::string response = a.text("response");
           return [state, response = std::move(response)]() -> Result<json::Json> {
             std::vector<tools::ToolCall> calls;
             {
               auto agent = state->agent.lock();
               calls = agent::AgentSystem::parse_tool_calls(response);
             }
             json::Json out = json::Json::array();
             for (const auto& c : calls) out.push_back(tools::to_json(c));
             return out;
           };
         }});
  t.add({"check_tool_dangerous", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           std::string name = a.text("toolName");
           return [state, name = std::move(name)]() -> Result<json::Json> {
             auto agent = state->agent.lock();
             const tools::ToolDefinition* tool = agent->find_tool(name);
             return json::Json(tool != nullptr && tool->dangerous);
           };
         }});
  t.add({"set_allow_dangerous", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           bool allow = a.boolean("allow");
           return [state, allow]() -> Result<json::Json> {
             auto agent = state->agent.lock();
             agent->allow_dangerous = allow;
             return json::Json(nullptr);
           };
         }});
  t.add({"execute_tool", Mode::Async, true, [](ArgReader& a, const AppStatePtr& state) -> Body {
           tools::ToolCall call = a.record<tools::ToolCall>("toolCall", tools::read_tool_call);
           return [state, call = std::move(call)]() -> Result<json::Json> {
             Result<tools::ToolResult> result;
             {
               auto agent = state->agent.lock();
               result = agent->execute_tool(call);
             }
             if (!result) return fail(result.error().message());
             return tools::to_json(*result);
           };
         }});
}

}  // namespace corvane
