/*
 * Converts chat messages to and from JSON: to_json builds a tree and write_json appends the same
 * four keys in the same order as text, always through json::write_string. read_message binds a
 * field table to a local message for each call, requiring role and content, and read_messages
 * applies it to each item of a list.
 */
#include "model_server/message.hpp"

namespace corvane::model_server {

json::Json to_json(const Message& m) {
  json::Json j = json::Json::object();
  j["role"] = m.role;
  j["content"] = m.content;
  j["hidden"] = m.hidden;
  j["timestamp"] = m.timestamp ? json::Json(*m.timestamp) : json::Json(nullptr);
  return j;
}

void write_json(std::string& out, const Message& m) {
  out += "{\"role\":";
  json::write_string(out, m.role);
  out += ",\"content\":";
  json::write_string(out, m.content);
  out += m.hidden ? ",\"hidden\":true,\"timestamp\":" : ",\"hidden\":false,\"timestamp\":";
  if (m.timestamp) {
    json::write_string(out, *m.timestamp);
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
  // The fields wrote into `m` directly; it is returned only when the whole record read without
  // fault.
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

}  // namespace corvane::model_server
