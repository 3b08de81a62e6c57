// Commands of the agent loop.
#include "agent/tool_types.hpp"
#include "main/command_table.hpp"

namespace corvane {

void register_agent_commands(CommandTable& t) {
  t.add({"get_tools_description", Mode::Async, true, [](ArgReader&, const AppStatePtr&) -> Body {
           return [] { return not_available("get_tools_description"); };
         }});
  t.add({"parse_tool_calls", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("response");
           return [] { return not_available("parse_tool_calls"); };
         }});
  t.add({"check_tool_dangerous", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("toolName");
           return [] { return not_available("check_tool_dangerous"); };
         }});
  t.add({"set_allow_dangerous", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.boolean("allow");
           return [] { return not_available("set_allow_dangerous"); };
         }});
  t.add({"execute_tool", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.record<agent::ToolCall>("toolCall", agent::read_tool_call);
           return [] { return not_available("execute_tool"); };
         }});
}

}  // namespace corvane
