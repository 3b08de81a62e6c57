// Commands of the chat and model backends.
#include "chat/backend_config.hpp"
#include "chat/message.hpp"
#include "main/command_table.hpp"

namespace corvane {

void register_chat_commands(CommandTable& t) {
  t.add({"chat", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("model");
           a.record<std::vector<chat::Message>>("messages", [](const json::Doc& d, const json::Json& v) {
             return chat::read_messages(d, v);
           });
           return [] { return not_available("chat"); };
         }});
  t.add({"get_timestamp_cmd", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("get_timestamp_cmd"); }; }});
  t.add({"list_models", Mode::Async, true,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("list_models"); }; }});
  t.add({"connect_to_server", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("url");
           return [] { return not_available("connect_to_server"); };
         }});
  t.add({"scan_network", Mode::Async, false,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("scan_network"); }; }});
  t.add({"scan_services", Mode::Async, false,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("scan_services"); }; }});
  t.add({"set_backend_config", Mode::Async, true, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.record<chat::BackendConfig>("config", chat::read_backend_config);
           return [] { return not_available("set_backend_config"); };
         }});
  t.add({"get_backend_config", Mode::Async, true,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("get_backend_config"); }; }});
  t.add({"auto_configure", Mode::Async, true,
         [](ArgReader&, const AppStatePtr&) -> Body { return [] { return not_available("auto_configure"); }; }});
}

}  // namespace corvane
