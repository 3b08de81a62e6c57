/*
 * Turns the store records to and from JSON. Readers use json::read_record with one field table per
 * record. Conversations also have a faster text path that fills the record straight from the
 * tokenizer, using the same kConversationFields table. Writers either build a json::Json tree with
 * to_json, whose moving overloads hand the texts over and empty the records as they go, or append
 * text directly: memory_text for the compact load_memory answer and write_stored_conversation for
 * the pretty-printed store file. Dates are RFC 3339 text on both sides, and absent optionals are
 * written as null so every key is present.
 */
#include "local_storage/records.hpp"

#include <iterator>

namespace corvane::local_storage {

namespace {

using json::Cause;
using json::Json;

using json::field;

constexpr std::string_view kDateExpected = "a formatted date and time string or a unix timestamp";

// Only a string is accepted; its text is parsed as RFC 3339, and the parser's error is passed on
// unchanged.
json::Read<UtcTime> read_date(const Json& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, kDateExpected));
  auto t = parse_rfc3339(v.get_ref<const std::string&>());
  if (!t) return std::unexpected(std::move(t.error()));
  return *t;
}

// Only JSON null means no date; any other value must pass read_date, so a number or a malformed
// string is an error rather than an absent date.
json::Read<std::optional<UtcTime>> read_optional_date(const Json& v) {
  if (v.is_null()) return std::optional<UtcTime>{};
  auto t = read_date(v);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<UtcTime>(*t);
}

// These write an absent optional as null instead of leaving the key out, so readers always find
// every key.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json date_or_null(const std::optional<UtcTime>& t) { return t ? Json(format_rfc3339(*t)) : Json(nullptr); }

// read_record fills the target through its field table, and only success or the error is used
// here; on success the filled record is moved out as the result.
template <class T>
json::Read<T> finish(json::Read<std::vector<bool>> r, T&& value) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(value);
}

// ---- the values of the conversation's fields, from a tree and from a text ----

struct Date {
  // Each field type offers a tree reader for the general path and a text reader for
  // read_conversation_text. The unnamed int is the nesting depth, which a scalar does not need.
  static json::Read<UtcTime> tree(const json::Doc&, const Json& v) { return read_date(v); }
  static bool text(json::Tokenizer& t, int, UtcTime& out) {
    thread_local std::string scratch;  // a date's text, read again for every date of a load
    if (!json::text::string(t, scratch)) return false;
    auto d = parse_rfc3339(scratch);
    if (!d) return false;
    out = *d;
    return true;
  }
};

struct StoredMessages {
  static json::Read<std::vector<MemoryMessage>> tree(const json::Doc& doc, const Json& v) {
    return read_memory_messages(doc, v);
  }
  // Cleared first because `out` is the caller's reused scratch list, which still holds the
  // moved-from messages of the previous conversation.
  static bool text(json::Tokenizer& t, int depth, std::vector<MemoryMessage>& out) {
    out.clear();
    return model_api::read_messages_text(t, depth, out);
  }
};

// One table drives both readers; the flag marks a required key. Only "model" may be missing, and
// then the record's optional is left as it was.
constexpr json::RecordField<ConversationEntry> kConversationFields[] = {
    json::member<&ConversationEntry::id>("id", true),
    json::member<&ConversationEntry::title>("title", true),
    json::member<&ConversationEntry::messages, StoredMessages>("messages", true),
    json::member<&ConversationEntry::created_at, Date>("created_at", true),
    json::member<&ConversationEntry::updated_at, Date>("updated_at", true),
    json::member<&ConversationEntry::model>("model", false),
};

}  // namespace

bool read_conversation_text(json::Tokenizer& t, int enclosing, ConversationEntry& c,
                            std::vector<MemoryMessage>& scratch) {
  // The messages are read into the caller's list and moved into one of the exact size: no
  // room is left over, and the growth of a list is paid once per load, not per conversation.
  c.model.reset();
  // The messages are read into the scratch list, which keeps its capacity from earlier
  // conversations. The swap back runs whether or not the read succeeded, so the caller always gets
  // its scratch list back.
  c.messages.swap(scratch);
  std::string key;
  const bool ok = json::text::record(t, enclosing, key, kConversationFields, c);
  c.messages.swap(scratch);
  if (!ok) return false;
  // After the swap back, c.messages holds the record's older contents. For example, if scratch has
  // grown to capacity 500 and this conversation has 3 messages, c.messages ends with room for just
  // those 3.
  c.messages.clear();
  c.messages.reserve(scratch.size());
  std::move(scratch.begin(), scratch.end(), std::back_inserter(c.messages));
  return true;
}

json::Read<std::vector<MemoryMessage>> read_memory_messages(const json::Doc& doc, const Json& v) {
  return model_api::read_messages(doc, v, "struct MemoryMessage");
}

// The general tree reader fills the same fields through each field type's tree member, and reports
// errors with the struct name.
json::Read<ConversationEntry> read_conversation(const json::Doc& doc, const Json& v) {
  ConversationEntry c;
  return finish(json::read_record(doc, v, "struct ConversationEntry", kConversationFields, c), std::move(c));
}

json::Read<LocalMemory> read_local_memory(const json::Doc& doc, const Json& v) {
  LocalMemory m;
  // The list reader is handed a callable taking only the element, so the lambda captures the
  // document for read_conversation.
  auto conversations = [&doc](const Json& x) {
    return json::read_list<ConversationEntry>(doc, x, read_conversation);
  };
  const json::Field fields[] = {
      field("version", true, m.version, json::read_u32),
      field("conversations", true, m.conversations, conversations),
  };
  return finish(json::read_record(doc, v, "struct LocalMemory", fields), std::move(m));
}

json::Read<CustomSystemPrompt> read_system_prompt(const json::Doc& doc, const Json& v) {
  CustomSystemPrompt p;
  const json::Field fields[] = {
      field("enabled", true, p.enabled, json::read_bool),
      field("content", true, p.content, json::read_string),
      field("updated_at", true, p.updated_at, read_date),
  };
  return finish(json::read_record(doc, v, "struct CustomSystemPrompt", fields), std::move(p));
}

json::Read<CalendarEvent> read_calendar_event(const json::Doc& doc, const Json& v) {
  CalendarEvent e;
  const json::Field fields[] = {
      field("id", true, e.id, json::read_string),
      field("title", true, e.title, json::read_string),
      field("description", false, e.description, json::read_optional_string),
      field("start", true, e.start, read_date),
      field("end", false, e.end, read_optional_date),
      field("source_text", false, e.source_text, json::read_optional_string),
      field("created_at", true, e.created_at, read_date),
      field("updated_at", true, e.updated_at, read_date),
  };
  return finish(json::read_record(doc, v, "struct CalendarEvent", fields), std::move(e));
}

json::Read<CalendarData> read_calendar_data(const json::Doc& doc, const Json& v) {
  CalendarData d;
  auto events = [&doc](const Json& x) { return json::read_list<CalendarEvent>(doc, x, read_calendar_event); };
  const json::Field fields[] = {
      field("version", true, d.version, json::read_u32),
      field("events", true, d.events, events),
  };
  return finish(json::read_record(doc, v, "struct CalendarData", fields), std::move(d));
}

json::Read<CalendarEventInput> read_event_input(const json::Doc& doc, const Json& v) {
  CalendarEventInput in;
  const json::Field fields[] = {
      field("id", false, in.id, json::read_optional_string),
      field("title", true, in.title, json::read_string),
      field("description", false, in.description, json::read_optional_string),
      field("start", true, in.start, json::read_string),
      field("end", false, in.end, json::read_optional_string),
      field("source_text", false, in.source_text, json::read_optional_string),
  };
  return finish(json::read_record(doc, v, "struct CalendarEventInput", fields), std::move(in));
}

// Copies once and then uses the moving overload, so both overloads produce the same tree.
json::Json to_json(const ConversationEntry& c) { return to_json(ConversationEntry(c)); }

// The record is consumed: its texts are moved into the tree, and the timestamp of a message stays
// the text it was stored as.
json::Json to_json(ConversationEntry&& c) {
  Json messages = Json::array();
  messages.get_ref<Json::array_t&>().reserve(c.messages.size());
  for (auto& m : c.messages) {
    Json j = Json::object();
    j["role"] = std::move(m.role);
    j["content"] = std::move(m.content);
    j["hidden"] = m.hidden;
    j["timestamp"] = m.timestamp ? Json(std::move(*m.timestamp)) : Json(nullptr);
    messages.push_back(std::move(j));
  }
  // The emptied message list is released at once, before the rest of the object is built, so peak
  // memory stays near one copy of the texts.
  c.messages.clear();
  c.messages.shrink_to_fit();
  Json j = Json::object();
  j["id"] = std::move(c.id);
  j["title"] = std::move(c.title);
  j["messages"] = std::move(messages);
  j["created_at"] = format_rfc3339(c.created_at);
  j["updated_at"] = format_rfc3339(c.updated_at);
  j["model"] = c.model ? Json(std::move(*c.model)) : Json(nullptr);
  return j;
}

json::Json to_json(const LocalMemory& m) { return to_json(LocalMemory(m)); }

// Each conversation is emptied as it is converted, and the list is cleared at the end, which drops
// the moved-from shells.
json::Json to_json(LocalMemory&& m) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(m.conversations.size());
  for (auto& c : m.conversations) list.push_back(to_json(std::move(c)));
  m.conversations.clear();
  Json j = Json::object();
  j["version"] = m.version;
  j["conversations"] = std::move(list);
  return j;
}

namespace {

// `take(i)` gives the i-th conversation to write: a reference to it, or a record moved out
// of the list, so that it is dropped once written.
template <class Take>
std::string memory_text(const LocalMemory& m, Take take) {
  // The texts plus the keys and punctuation around them; escapes may grow it once more.
  std::size_t size = 64;
  // The estimate is made before any `take`, so the moving caller still sees the full texts. For
  // example, one conversation with a 36-character id, a 10-character title, no model and two
  // messages without timestamps (role 4 and content 100; role 9 and content 200) gives 64 + 206 +
  // 168 + 273 = 711.
  for (const auto& c : m.conversations) {
    size += 160 + c.id.size() + c.title.size() + (c.model ? c.model->size() : 0);
    for (const auto& msg : c.messages)
      size += 64 + msg.role.size() + msg.content.size() + (msg.timestamp ? msg.timestamp->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += "{\"version\":";
  out += std::to_string(m.version);
  out += ",\"conversations\":[";
  for (std::size_t i = 0; i < m.conversations.size(); ++i) {
    // decltype(auto) keeps the reference from the const caller, or holds the moved-out record by
    // value, which is destroyed at the end of the iteration once its text is written.
    decltype(auto) c = take(i);
    if (i) out += ',';
    out += "{\"id\":";
    // write_string quotes and escapes, so any id or title text is safe to embed.
    json::write_string(out, c.id);
    out += ",\"title\":";
    json::write_string(out, c.title);
    out += ",\"messages\":[";
    for (std::size_t k = 0; k < c.messages.size(); ++k) {
      if (k) out += ',';
      model_api::write_json(out, c.messages[k]);
    }
    out += "],\"created_at\":";
    json::write_string(out, format_rfc3339(c.created_at));
    out += ",\"updated_at\":";
    json::write_string(out, format_rfc3339(c.updated_at));
    out += ",\"model\":";
    if (c.model) {
      json::write_string(out, *c.model);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace

std::string to_json_text(LocalMemory&& m) {
  // Each entry is moved into a temporary that memory_text destroys after writing it, so the memory
  // of the records shrinks as the text grows.
  std::string out = memory_text(m, [&](std::size_t i) { return ConversationEntry(std::move(m.conversations[i])); });
  // The list now holds only moved-from entries, and clearing it drops them.
  m.conversations.clear();
  return out;
}

std::string to_json_text(const LocalMemory& m) {
  return memory_text(m, [&](std::size_t i) -> const ConversationEntry& { return m.conversations[i]; });
}

void write_stored_conversation(std::string& out, const ConversationEntry& c, const std::function<void()>& spill) {
  // The conversation's members stand three levels deep, a message's four and its members five.
  out += "{\n      \"id\": ";
  json::write_string(out, c.id);
  out += ",\n      \"title\": ";
  json::write_string(out, c.title);
  out += ",\n      \"messages\": [";
  for (std::size_t k = 0; k < c.messages.size(); ++k) {
    const MemoryMessage& m = c.messages[k];
    // The first message opens on a new line with no comma before it; later ones follow a comma.
    out += k ? ",\n        {\n          \"role\": " : "\n        {\n          \"role\": ";
    json::write_string(out, m.role);
    out += ",\n          \"content\": ";
    json::write_string(out, m.content);
    // The hidden flag is written as a literal within the fixed text, so no separate append is
    // needed.
    out += m.hidden ? ",\n          \"hidden\": true,\n          \"timestamp\": "
                    : ",\n          \"hidden\": false,\n          \"timestamp\": ";
    if (m.timestamp) {
      json::write_string(out, *m.timestamp);
    } else {
      out += "null";
    }
    out += "\n        }";
    // Called once per message, after it is complete, so the caller can flush the text written so
    // far without cutting a message in half.
    spill();
  }
  // With no messages the array closes at once, as "[]". Otherwise the closing bracket stands on
  // its own line, indented six spaces.
  out += c.messages.empty() ? "],\n      \"created_at\": " : "\n      ],\n      \"created_at\": ";
  json::write_string(out, format_rfc3339(c.created_at));
  out += ",\n      \"updated_at\": ";
  json::write_string(out, format_rfc3339(c.updated_at));
  out += ",\n      \"model\": ";
  if (c.model) {
    json::write_string(out, *c.model);
  } else {
    out += "null";
  }
  // No comma or newline follows the closing brace; separators between conversations are the
  // caller's to write.
  out += "\n    }";
}

json::Json to_json(const CustomSystemPrompt& p) {
  Json j = Json::object();
  j["enabled"] = p.enabled;
  j["content"] = p.content;
  j["updated_at"] = format_rfc3339(p.updated_at);
  return j;
}

json::Json to_json(const CalendarEvent& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["title"] = e.title;
  j["description"] = text_or_null(e.description);
  j["start"] = format_rfc3339(e.start);
  // The end date is optional, unlike the start, and is written as null when absent.
  j["end"] = date_or_null(e.end);
  j["source_text"] = text_or_null(e.source_text);
  j["created_at"] = format_rfc3339(e.created_at);
  j["updated_at"] = format_rfc3339(e.updated_at);
  return j;
}

json::Json to_json(const CalendarData& d) {
  Json events = Json::array();
  // Events are copied into the tree, and the record is left unchanged.
  for (const auto& e : d.events) events.push_back(to_json(e));
  Json j = Json::object();
  j["version"] = d.version;
  j["events"] = std::move(events);
  return j;
}

}  // namespace corvane::local_storage
