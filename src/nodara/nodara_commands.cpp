// Commands of the node-server client.
#include "main/command_table.hpp"

namespace corvane {

void register_nodara_commands(CommandTable& t) {
  t.add({"connect_nodara", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("endpoint");
           a.opt_text("authMethod");
           a.opt_text("token");
           a.opt_text("username");
           a.opt_text("password");
           return [] { return not_available("connect_nodara"); };
         }});
  t.add({"check_backend_health", Mode::Async, true,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("check_backend_health"); }; }});
  t.add({"get_nodara_nodes", Mode::Async, true,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("get_nodara_nodes"); }; }});
}

}  // namespace corvane
