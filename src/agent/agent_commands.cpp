// Commands of the agent loop. Each takes the agent lock only for its own work;
// execute_tool holds it for the whole tool run (its argument is decoded before).
#include "agent/agent_commands.hpp"

#include "agent/agent_system.hpp"
#include "agent/own_tools.hpp"

namespace corvane {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

// Each bind reads its arguments from the ArgReader and returns a Body closure that owns them.
// Every body except file_write_target takes the agent lock only for its own call into AgentSystem.
void agent::register_agent_commands(commands::CommandTable& t,
                                    std::shared_ptr<FifoLocked<agent::AgentSystem>> agent_lock) {
  t.add({.name = "get_tools_description", .mode = Mode::Async, .takes_state = true,
         .bind = [agent_lock](ArgReader&) -> Body {
           return [agent_lock]() -> Result<json::Json> {
             auto agent = agent_lock->lock();
             return json::Json(agent->get_tools_description());
           };
         }});
  t.add({.name = "parse_tool_calls", .mode = Mode::Async, .takes_state = true,
         .bind = [agent_lock](ArgReader& a) -> Body {
           // The argument is read while binding and moved into the closure, so the body never
           // touches the reader.
           std::string response = a.text("response");
           return [agent_lock, response = std::move(response)]() -> Result<json::Json> {
             std::vector<tools::ToolCall> calls;
             {
               auto agent = agent_lock->lock();
               calls = agent::AgentSystem::parse_tool_calls(response);
             }
             json::Json out = json::Json::array();
             for (const auto& c : calls) out.push_back(tools::to_json(c));
             return out;
           };
         }});
  t.add({.name = "check_tool_dangerous", .mode = Mode::Async, .takes_state = true,
         .bind = [agent_lock](ArgReader& a) -> Body {
           std::string name = a.text("toolName");
           return [agent_lock, name = std::move(name)]() -> Result<json::Json> {
             auto agent = agent_lock->lock();
             const tools::ToolDefinition* tool = agent->find_tool(name);
             // A name with no tool answers false, the same as a tool that is not dangerous.
             return json::Json(tool != nullptr && tool->dangerous);
           };
         }});
  t.add({.name = "set_allow_dangerous", .mode = Mode::Async, .takes_state = true,
         .bind = [agent_lock](ArgReader& a) -> Body {
           bool allow = a.boolean("allow");
           return [agent_lock, allow]() -> Result<json::Json> {
             auto agent = agent_lock->lock();
             // This sets the one-shot permission; execute_tool clears it after every run of a
             // dangerous tool.
             agent->allow_dangerous = allow;
             return json::Json(nullptr);
           };
         }});
  // Where a file_write call would write, for its confirmation: it only looks, so it needs
  // no agent lock and may run while a tool does.
  t.add({.name = "file_write_target", .mode = Mode::Async, .takes_state = false,
         .bind = [](ArgReader& a) -> Body {
           std::string path = a.text("path");
           return [path = std::move(path)]() -> Result<json::Json> {
             auto target = agent::file_write_target(path);
             if (!target) return fail(target.error().message());
             json::Json out = json::Json::object();
             out["path"] = target->path;
             out["replaces"] = target->replaces;
             return out;
           };
         }});
  t.add({.name = "execute_tool", .mode = Mode::Async, .takes_state = true,
         .bind = [agent_lock](ArgReader& a) -> Body {
           // The tool call is decoded while binding, before the lock is ever taken.
           tools::ToolCall call = a.record<tools::ToolCall>("toolCall", tools::read_tool_call);
           return [agent_lock, call = std::move(call)]() -> Result<json::Json> {
             Result<tools::ToolResult> result;
             {
               auto agent = agent_lock->lock();
               result = agent->execute_tool(call);
             }
             // Per AgentSystem's contract, only an unknown tool fails here; a tool's own failure
             // arrives as a ToolResult.
             if (!result) return fail(result.error().message());
             return tools::to_json(*result);
           };
         }});
}

}  // namespace corvane
