// Commands of the local storage: all synchronous and ordered, no shared state.
#include "local_storage/storage_commands.hpp"

#include "local_storage/calendar_store.hpp"
#include "local_storage/memory_store.hpp"
#include "local_storage/prompt_store.hpp"
#include "local_storage/store_file.hpp"

namespace corvane::local_storage {

namespace ls = local_storage;

namespace {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

// Turns the success of a command with no result into JSON null. Errors pass through unchanged.
Result<json::Json> null_answer(Result<void> r) {
  if (!r) return fail(r.error());
  return json::Json(nullptr);
}

// The returned text becomes a JSON string answer.
Result<json::Json> text_answer(Result<std::string> r) {
  if (!r) return fail(r.error());
  return json::Json(std::move(*r));
}

// path_text makes the path valid UTF-8, so a path with bytes that are not UTF-8 can still be sent
// as a JSON string.
Result<json::Json> path_answer(Result<std::filesystem::path> r) {
  if (!r) return fail(r.error());
  return json::Json(ls::path_text(*r));
}

// Each store command reads, changes and rewrites whole files, and a large store takes a
// while: they run one at a time, in the order they were called, on the ordered worker.
void add(commands::CommandTable& t, std::string name, std::function<Body(ArgReader&)> bind) {
  // Sync with no state: the body needs only what its binder read from the arguments, and the
  // Ordered lane runs store commands one after another.
  t.add({.name = std::move(name), .mode = Mode::Sync, .takes_state = false, .bind = std::move(bind),
         .lane = commands::Lane::Ordered});
}

}  // namespace

// Each binder reads its arguments when the command is bound and returns a body that captures them
// by value; the file work happens only when the body runs.
void register_local_storage_commands(commands::CommandTable& t) {
  add(t, "add_calendar_event", [](ArgReader& a) -> Body {
           // The event's dates stay texts here; add_calendar_event parses them.
           auto event = a.record<ls::CalendarEventInput>("event", ls::read_event_input);
           return [event] { return text_answer(ls::add_calendar_event(event)); };
         });
  add(t, "add_conversation_to_memory", [](ArgReader& a) -> Body {
           auto title = a.text("title");
           // Messages are read with the chat's message reader, and errors are worded with the
           // MemoryMessage name.
           auto messages = a.read<std::vector<ls::MemoryMessage>>("messages", model_api::MessageList{"struct MemoryMessage"});
           auto model = a.opt_text("model");
           // Mutable so that the captured texts can be moved into add_conversation rather than
           // copied; after a run they are left moved-from.
           return [title = std::move(title), messages = std::move(messages), model = std::move(model)]() mutable {
             return text_answer(ls::add_conversation(std::move(title), std::move(messages), std::move(model)));
           };
         });
  add(t, "clear_all_conversations", [](ArgReader&) -> Body {
           return [] { return null_answer(ls::clear_all_conversations()); };
         });
  add(t, "clear_calendar_events", [](ArgReader&) -> Body {
           return [] { return null_answer(ls::clear_calendar_events()); };
         });
  add(t, "delete_calendar_event", [](ArgReader& a) -> Body {
           auto id = a.text("id");
           return [id] { return null_answer(ls::delete_calendar_event(id)); };
         });
  add(t, "delete_conversation_from_memory", [](ArgReader& a) -> Body {
           auto id = a.text("id");
           return [id] { return null_answer(ls::delete_conversation(id)); };
         });
  add(t, "export_calendar_to_ics", [](ArgReader&) -> Body {
           return [] { return path_answer(ls::export_calendar_to_ics()); };
         });
  // The page refreshes its copy of one conversation after saving it, without reading the
  // whole store again.
  add(t, "get_conversation_from_memory", [](ArgReader& a) -> Body {
           auto id = a.text("id");
           // The entry is moved into to_json, so its texts are handed to the tree instead of
           // copied.
           return [id]() -> Result<json::Json> {
             auto c = ls::find_conversation(id);
             if (!c) return fail(c.error());
             return ls::to_json(std::move(*c));
           };
         });
  add(t, "get_data_directory", [](ArgReader&) -> Body {
           return [] { return path_answer(ls::get_data_dir()); };
         });
  // The page draws a long history from this at start-up, while the whole store is still on
  // its way to it.
  add(t, "list_conversations_in_memory", [](ArgReader&) -> Body {
           // Each summary is built as an object with id, title, updated_at, model and
           // visible_messages; an absent model is written as null.
           return []() -> Result<json::Json> {
             auto list = ls::list_conversations();
             if (!list) return fail(list.error());
             json::Json out = json::Json::array();
             for (auto& c : *list) {
               json::Json j = json::Json::object();
               j["id"] = std::move(c.id);
               j["title"] = std::move(c.title);
               j["updated_at"] = ls::format_rfc3339(c.updated_at);
               j["model"] = c.model ? json::Json(std::move(*c.model)) : json::Json(nullptr);
               j["visible_messages"] = c.visible_messages;
               out.push_back(std::move(j));
             }
             return out;
           };
         });
  add(t, "load_calendar_events", [](ArgReader&) -> Body {
           // Only the list of events is answered, without the file's version wrapper.
           return []() -> Result<json::Json> {
             auto d = ls::load_calendar_data();
             if (!d) return fail(d.error());
             json::Json list = json::Json::array();
             for (const auto& e : d->events) list.push_back(ls::to_json(e));
             return list;
           };
         });
  add(t, "load_custom_system_prompt", [](ArgReader&) -> Body {
           return []() -> Result<json::Json> {
             auto p = ls::load_custom_system_prompt();
             if (!p) return fail(p.error());
             return ls::to_json(*p);
           };
         });
  add(t, "load_memory", [](ArgReader&) -> Body {
           return []() -> Result<json::Json> {
             // The answer is already JSON text, and prewritten lets it be sent without building a
             // tree from it.
             auto text = ls::load_memory_answer();
             if (!text) return fail(text.error());
             return json::prewritten(std::move(*text));
           };
         });
  add(t, "save_custom_system_prompt", [](ArgReader& a) -> Body {
           auto prompt = a.record<ls::CustomSystemPrompt>("prompt", ls::read_system_prompt);
           return [prompt] { return null_answer(ls::save_custom_system_prompt(prompt)); };
         });
  add(t, "save_memory", [](ArgReader& a) -> Body {
           // The whole memory is checked by read_local_memory before the body exists, so a
           // malformed argument never reaches the file.
           auto memory = a.record<ls::LocalMemory>("memory", ls::read_local_memory);
           // Moved into the body rather than copied, since a memory can be large; save_memory only
           // reads it.
           return [memory = std::move(memory)] { return null_answer(ls::save_memory(memory)); };
         });
  add(t, "update_calendar_event", [](ArgReader& a) -> Body {
           auto event = a.record<ls::CalendarEventInput>("event", ls::read_event_input);
           return [event] { return null_answer(ls::update_calendar_event(event)); };
         });
  add(t, "update_conversation_in_memory", [](ArgReader& a) -> Body {
           auto id = a.text("id");
           auto messages = a.read<std::vector<ls::MemoryMessage>>("messages", model_api::MessageList{"struct MemoryMessage"});
           // The id and messages are moved into the body, and then the messages are moved on into
           // update_conversation.
           return [id = std::move(id), messages = std::move(messages)]() mutable {
             return null_answer(ls::update_conversation(id, std::move(messages)));
           };
         });
}

}  // namespace corvane::local_storage
