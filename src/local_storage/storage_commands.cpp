// Commands of the local storage: all synchronous, no shared state.
#include "chat/message.hpp"
#include "main/command_table.hpp"

namespace corvane {

namespace {
// Placeholder reader for the store records until their typed readers exist.
json::Read<json::Json> any_value(const json::Doc&, const json::Json& v) { return v; }
json::Read<std::vector<chat::Message>> memory_messages(const json::Doc& d, const json::Json& v) {
  return chat::read_messages(d, v, "struct MemoryMessage");
}
Body unavailable(const char* name) {
  return [name] { return not_available(name); };
}
}  // namespace

void register_storage_commands(CommandTable& t) {
  t.add({"add_calendar_event", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.record<json::Json>("event", any_value);
           return unavailable("add_calendar_event");
         }});
  t.add({"add_conversation_to_memory", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.text("title");
           a.record<std::vector<chat::Message>>("messages", memory_messages);
           a.opt_text("model");
           return unavailable("add_conversation_to_memory");
         }});
  t.add({"clear_all_conversations", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("clear_all_conversations"); }});
  t.add({"clear_calendar_events", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("clear_calendar_events"); }});
  t.add({"delete_calendar_event", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.text("id");
           return unavailable("delete_calendar_event");
         }});
  t.add({"delete_conversation_from_memory", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.text("id");
           return unavailable("delete_conversation_from_memory");
         }});
  t.add({"export_calendar_to_ics", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("export_calendar_to_ics"); }});
  t.add({"get_data_directory", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("get_data_directory"); }});
  t.add({"load_calendar_events", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("load_calendar_events"); }});
  t.add({"load_custom_system_prompt", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("load_custom_system_prompt"); }});
  t.add({"load_memory", Mode::Sync, false,
         [](ArgReader&, const AppStatePtr&) { return unavailable("load_memory"); }});
  t.add({"save_custom_system_prompt", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.record<json::Json>("prompt", any_value);
           return unavailable("save_custom_system_prompt");
         }});
  t.add({"save_memory", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.record<json::Json>("memory", any_value);
           return unavailable("save_memory");
         }});
  t.add({"update_calendar_event", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.record<json::Json>("event", any_value);
           return unavailable("update_calendar_event");
         }});
  t.add({"update_conversation_in_memory", Mode::Sync, false, [](ArgReader& a, const AppStatePtr&) {
           a.text("id");
           a.record<std::vector<chat::Message>>("messages", memory_messages);
           return unavailable("update_conversation_in_memory");
         }});
}

}  // namespace corvane
