#pragma once
// The records of the three store files and of the calendar command's argument,
// their readers (object or array form, unknown keys skipped, repeated keys refused)
// and their JSON form (every key, declared order, absent optionals as null).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model_api/message.hpp"
#include "local_storage/dates.hpp"
#include "support/json.hpp"

namespace corvane::local_storage {

// Same four keys and defaults as the chat's message.
using MemoryMessage = model_api::Message;

struct ConversationEntry {
  std::string id;
  std::string title;
  std::vector<MemoryMessage> messages;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<std::string> model;
};

struct LocalMemory {
  std::uint32_t version = 1;
  std::vector<ConversationEntry> conversations;
};

struct CustomSystemPrompt {
  bool enabled = false;
  std::string content;
  UtcTime updated_at;
};

struct CalendarEvent {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  UtcTime start;
  std::optional<UtcTime> end;
  std::optional<std::string> source_text;
  UtcTime created_at;
  UtcTime updated_at;
};

struct CalendarData {
  std::uint32_t version = 1;
  std::vector<CalendarEvent> events;
};

// The page's event: dates stay texts here and are parsed by the commands.
struct CalendarEventInput {
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> description;
  std::string start;
  std::optional<std::string> end;
  std::optional<std::string> source_text;
};

// One conversation read straight from a store file's text into the record, without a
// JSON tree, as the store writes it: objects of ConversationEntry and MemoryMessage, keys
// in any order, unknown keys skipped. False for anything else (the array forms, a repeated,
// missing or mistyped field, bad JSON): the general reader then decides and words it.
// `enclosing` containers hold the conversation (the root and its list: 2); `scratch` is a
// list the caller keeps from one conversation to the next.
bool read_conversation_text(json::Tokenizer& t, int enclosing, ConversationEntry& out,
                            std::vector<MemoryMessage>& scratch);

json::Read<std::vector<MemoryMessage>> read_memory_messages(const json::Doc& doc, const json::Json& v);
json::Read<ConversationEntry> read_conversation(const json::Doc& doc, const json::Json& v);
json::Read<LocalMemory> read_local_memory(const json::Doc& doc, const json::Json& v);
json::Read<CustomSystemPrompt> read_system_prompt(const json::Doc& doc, const json::Json& v);
json::Read<CalendarEvent> read_calendar_event(const json::Doc& doc, const json::Json& v);
json::Read<CalendarData> read_calendar_data(const json::Doc& doc, const json::Json& v);
json::Read<CalendarEventInput> read_event_input(const json::Doc& doc, const json::Json& v);

// Moving overloads hand the texts over instead of copying them (large stores).
json::Json to_json(const ConversationEntry& c);
json::Json to_json(ConversationEntry&& c);
json::Json to_json(const LocalMemory& m);
json::Json to_json(LocalMemory&& m);
json::Json to_json(const CustomSystemPrompt& p);
json::Json to_json(const CalendarEvent& e);
json::Json to_json(const CalendarData& d);

// What json::dump_pretty(to_json(c), 2) writes for the conversation, standing two levels
// deep (as in "memory.json": its lines after the first indented four spaces more), appended
// straight from the record; `spill` is called after each message, so the text can be
// written out as it grows.
void write_stored_conversation(std::string& out, const ConversationEntry& c, const std::function<void()>& spill);

// json::dump(to_json(m)) written in one pass from the records, into a text reserved up
// front, each conversation dropped once written: the load_memory answer of a large
// memory costs little more than the load itself.
std::string to_json_text(LocalMemory&& m);
std::string to_json_text(const LocalMemory& m);  // the records stay

}  // namespace corvane::local_storage
