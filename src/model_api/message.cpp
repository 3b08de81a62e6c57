/*
 * Writes and reads chat messages in several forms: to_json builds a tree, write_json appends text
 * directly, read_message and read_messages decode from a tree, and the tokenizer readers read
 * straight from text. Every reader uses the field tables of MessageFields, so Message and
 * MessageLiterals accept the same keys with the same required and optional rules.
 * read_message_literals refills one MessageLiterals for each item and passes it to the callback,
 * so the callback must copy whatever it keeps before the next item overwrites it.
 */
#include "model_api/message.hpp"

namespace corvane::model_api {

json::Json to_json(const Message& m) {
  json::Json j = json::Json::object();
  j["role"] = m.role;
  j["content"] = m.content;
  j["hidden"] = m.hidden;
  j["timestamp"] = m.timestamp ? json::Json(*m.timestamp) : json::Json(nullptr);
  return j;
}

void write_json(std::string& out, const Message& m, bool checked_texts) {
  // Both writers share one signature, so the choice is made once and reused for every text.
  const auto text = checked_texts ? json::write_checked_string : json::write_string;
  out += "{\"role\":";
  text(out, m.role);
  out += ",\"content\":";
  text(out, m.content);
  // Keys are always written in the order role, content, hidden, timestamp, matching to_json.
  out += m.hidden ? ",\"hidden\":true,\"timestamp\":" : ",\"hidden\":false,\"timestamp\":";
  if (m.timestamp) {
    text(out, *m.timestamp);
  } else {
    out += "null";
  }
  out += '}';
}

namespace {

// The message's fields, once for every form it is read in: a decoded message and one whose
// texts are left as written.
template <class M>
struct MessageFields;

template <>
struct MessageFields<Message> {
  // role and content are required; hidden and timestamp may be absent, leaving false and nullopt.
  static constexpr json::RecordField<Message> fields[] = {
      json::member<&Message::role>("role", true),
      json::member<&Message::content>("content", true),
      json::member<&Message::hidden>("hidden", false),
      json::member<&Message::timestamp>("timestamp", false),
  };
};

template <>
struct MessageFields<MessageLiterals> {
  static constexpr json::RecordField<MessageLiterals> fields[] = {
      json::member<&MessageLiterals::role>("role", true),
      json::member<&MessageLiterals::content>("content", true),
      json::member<&MessageLiterals::hidden>("hidden", false),
      json::member<&MessageLiterals::timestamp, json::OptionalLiteral>("timestamp", false),
  };
};

}  // namespace

json::Read<Message> read_message(const json::Doc& doc, const json::Json& value, std::string_view record) {
  Message m;
  auto r = json::read_record(doc, value, record, MessageFields<Message>::fields, m);
  if (!r) return std::unexpected(r.error());
  return m;
}

json::Read<std::vector<Message>> read_messages(const json::Doc& doc, const json::Json& value,
                                               std::string_view record) {
  return json::read_list<Message>(doc, value, [&](const json::Doc& d, const json::Json& v) {
    return read_message(d, v, record);
  });
}

json::Read<std::vector<Message>> read_messages(json::Tokenizer& t, int enclosing, std::string_view record) {
  std::vector<Message> out;
  std::string key;
  // Each message sits one container deeper than the list; the key buffer is shared across items,
  // and the first fault ends the list, dropping the messages already read.
  auto fault = json::text::read_list(t, enclosing, [&]() -> std::optional<json::Cause> {
    Message m;
    if (auto cause = json::text::read_record(t, enclosing + 1, key, record, MessageFields<Message>::fields, m)) {
      return cause;
    }
    out.push_back(std::move(m));
    return std::nullopt;
  });
  if (fault) return std::unexpected(std::move(*fault));
  return out;
}

bool read_message_text(json::Tokenizer& t, int enclosing, std::string& key, Message& out) {
  return json::text::record(t, enclosing, key, MessageFields<Message>::fields, out);
}

bool read_message_values(json::Tokenizer& t, int enclosing, Message& out) {
  return json::text::record_values(t, enclosing, MessageFields<Message>::fields, out);
}

bool read_messages_text(json::Tokenizer& t, int enclosing, std::vector<Message>& out) {
  std::string key;
  // Messages are pushed only after they read whole, so on false `out` keeps those read before the
  // failing one.
  return json::text::list_items(t, [&] {
    Message m;
    if (!read_message_text(t, enclosing + 1, key, m)) return false;
    out.push_back(std::move(m));
    return true;
  });
}

bool read_message_literals(json::Tokenizer& t, int enclosing, const std::function<void(const MessageLiterals&)>& each) {
  std::string key;
  MessageLiterals m;
  return json::text::list_items(t, [&] {
    // hidden and timestamp are optional, so without this reset an item lacking them would keep the
    // previous item's values.
    m.content = m.timestamp = {};  // the role is read anew into its buffer
    m.hidden = false;
    if (!json::text::record(t, enclosing + 1, key, MessageFields<MessageLiterals>::fields, m)) return false;
    each(m);
    return true;
  });
}

// content and timestamp already hold their quotes and come from a checked text, so they are copied
// as literals; an empty timestamp view writes null.
void write_json(std::string& out, const MessageLiterals& m) {
  out += "{\"role\":";
  json::write_checked_string(out, m.role);
  out += ",\"content\":";
  json::write_checked_literal(out, m.content);
  out += m.hidden ? ",\"hidden\":true,\"timestamp\":" : ",\"hidden\":false,\"timestamp\":";
  if (m.timestamp.empty()) {
    out += "null";
  } else {
    json::write_checked_literal(out, m.timestamp);
  }
  out += '}';
}

}  // namespace corvane::model_api
