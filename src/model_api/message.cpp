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
  const auto text = checked_texts ? json::write_checked_string : json::write_string;
  out += "{\"role\":";
  text(out, m.role);
  out += ",\"content\":";
  text(out, m.content);
  out += m.hidden ? ",\"hidden\":true,\"timestamp\":" : ",\"hidden\":false,\"timestamp\":";
  if (m.timestamp) {
    text(out, *m.timestamp);
  } else {
    out += "null";
  }
  out += '}';
}

json::Read<Message> read_message(const json::Doc& doc, const json::Json& value, std::string_view record) {
  Message m;
  const json::Field fields[] = {
      json::field("role", true, m.role, json::read_string),
      json::field("content", true, m.content, json::read_string),
      json::field("hidden", false, m.hidden, json::read_bool),
      json::field("timestamp", false, m.timestamp, json::read_optional_string),
  };
  auto r = json::read_record(doc, value, record, fields);
  if (!r) return std::unexpected(r.error());
  return m;
}

json::Read<std::vector<Message>> read_messages(const json::Doc& doc, const json::Json& value,
                                               std::string_view record) {
  return json::read_list<Message>(doc, value, [&](const json::Doc& d, const json::Json& v) {
    return read_message(d, v, record);
  });
}

namespace {

bool take_string(json::Tokenizer& t, std::string& out) { return json::text::string(t, out); }
bool take_string(json::Tokenizer& t, std::string_view& out) { return json::text::literal_string(t, out); }
bool take_optional(json::Tokenizer& t, std::optional<std::string>& out) { return json::text::optional_string(t, out); }
bool take_optional(json::Tokenizer& t, std::string_view& out) { return json::text::optional_literal_string(t, out); }

// One reading of a message's members, whether its texts are decoded or left as literals.
template <class M>
bool read_message_text(json::Tokenizer& t, int enclosing, std::string& key, M& m) {
  enum : unsigned { kRole = 1, kContent = 2, kHidden = 4, kTimestamp = 8 };
  using json::text::first_time;
  unsigned seen = 0;
  const bool ok = json::text::object_members(t, key, [&](const std::string& k) {
    if (k == "role") return first_time(seen, kRole) && json::text::string(t, m.role);
    if (k == "content") return first_time(seen, kContent) && take_string(t, m.content);
    if (k == "hidden") return first_time(seen, kHidden) && json::text::boolean(t, m.hidden);
    if (k == "timestamp") return first_time(seen, kTimestamp) && take_optional(t, m.timestamp);
    return json::skip_value(t, enclosing + 1);
  });
  return ok && (seen & (kRole | kContent)) == (kRole | kContent);
}

}  // namespace

bool read_messages_text(json::Tokenizer& t, int enclosing, std::vector<Message>& out) {
  std::string key;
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
    m.content = m.timestamp = {};  // the role is read anew into its buffer
    m.hidden = false;
    if (!read_message_text(t, enclosing + 1, key, m)) return false;
    each(m);
    return true;
  });
}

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
