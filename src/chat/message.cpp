/*
 * Converts chat messages between Message and JSON trees. read_message gives json::read_record one
 * entry per key, each a name, a flag that is true only for role and content, and a lambda that
 * checks the value and stores it into the local Message; read_messages applies it to each element
 * of a list.
 */
#include "chat/message.hpp"

namespace corvane::chat {

json::Json to_json(const Message& m) {
  json::Json j = json::Json::object();
  j["role"] = m.role;
  j["content"] = m.content;
  j["hidden"] = m.hidden;
  // A missing timestamp is written as null, so each object carries all four keys.
  j["timestamp"] = m.timestamp ? json::Json(*m.timestamp) : json::Json(nullptr);
  return j;
}

json::Read<Message> read_message(const json::Doc& doc, const json::Json& value, std::string_view record) {
  Message m;
  // A lambda returns a Cause to reject its value and nullopt to accept it; keys that are not given
  // leave Message's defaults in place.
  const json::Field fields[] = {
      {"role", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_string(v);
         if (!s) return s.error();
         m.role = std::move(*s);
         return std::nullopt;
       }},
      {"content", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_string(v);
         if (!s) return s.error();
         m.content = std::move(*s);
         return std::nullopt;
       }},
      {"hidden", false,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto b = json::read_bool(v);
         if (!b) return b.error();
         m.hidden = *b;
         return std::nullopt;
       }},
      {"timestamp", false,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_optional_string(v);
         if (!s) return s.error();
         m.timestamp = std::move(*s);
         return std::nullopt;
       }},
  };
  // Only the failure is taken from read_record's result; the values reach m through the lambdas'
  // captures.
  auto r = json::read_record(doc, value, record, fields);
  if (!r) return std::unexpected(r.error());
  return m;
}

json::Read<std::vector<Message>> read_messages(const json::Doc& doc, const json::Json& value,
                                               std::string_view record) {
  // Each element is read with the same record name, so its faults carry the caller's record name.
  return json::read_list<Message>(doc, value, [&](const json::Doc& d, const json::Json& v) {
    return read_message(d, v, record);
  });
}

}  // namespace corvane::chat
