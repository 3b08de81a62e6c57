#pragma once
// One chat message as the page, the chat command and the model server exchange it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace corvane::model_api {

struct Message {
  std::string role;
  std::string content;
  bool hidden = false;
  std::optional<std::string> timestamp;
};

// Always all four keys, in order; a missing timestamp is null.
json::Json to_json(const Message& m);
// Appends json::dump(to_json(m)), written directly (large conversations skip the tree).
// `checked_texts`: the texts are known to be valid UTF-8 (json::write_checked_string).
void write_json(std::string& out, const Message& m, bool checked_texts = false);
// An object (role and content required strings; hidden true/false, false when absent;
// timestamp a string or null; other keys ignored) or an array of exactly the four values.
// `record` names the record in type and length errors ("struct Message").
json::Read<Message> read_message(const json::Doc& doc, const json::Json& value,
                                 std::string_view record = "struct Message");
json::Read<std::vector<Message>> read_messages(const json::Doc& doc, const json::Json& value,
                                               std::string_view record = "struct Message");

// The list read straight from a checked text (json::CheckedText), `enclosing` containers
// deep, by the same field table: what read_messages reads, its faults in the same words.
json::Read<std::vector<Message>> read_messages(json::Tokenizer& t, int enclosing,
                                               std::string_view record = "struct Message");

// The list in both forms, for commands::ArgReader::read.
struct MessageList {
  std::string_view record = "struct Message";
  json::Read<std::vector<Message>> tree(const json::Doc& doc, const json::Json& v) const {
    return read_messages(doc, v, record);
  }
  json::Read<std::vector<Message>> text(json::Tokenizer& t, int enclosing) const {
    return read_messages(t, enclosing, record);
  }
};

// The same lists read straight from a text (`enclosing` containers hold the list), in the
// form the page and the store write them: objects, keys in any order, other keys passed
// over. False for anything else (the array form of a message, a repeated, missing or
// mistyped key): read_messages then decides and words it. Appends to `out`.
bool read_messages_text(json::Tokenizer& t, int enclosing, std::vector<Message>& out);

// One message read straight from a text by the same field table as read_message: its
// object form (`key` is the caller's buffer) or its array form, `enclosing` containers
// deep. False for anything read_message would refuse, or where the text is not JSON.
bool read_message_text(json::Tokenizer& t, int enclosing, std::string& key, Message& out);
bool read_message_values(json::Tokenizer& t, int enclosing, Message& out);

// A message of a checked text whose texts are left where they lie: `content` and
// `timestamp` view their literals (quotes included; an empty timestamp is none).
struct MessageLiterals {
  std::string role;
  std::string_view content;
  bool hidden = false;
  std::string_view timestamp;
};
// The list as read_messages_text reads it, each message handed to `each` as it is read;
// false where read_messages_text answers false.
bool read_message_literals(json::Tokenizer& t, int enclosing, const std::function<void(const MessageLiterals&)>& each);
// Appends what write_json writes for the message.
void write_json(std::string& out, const MessageLiterals& m);

}  // namespace corvane::model_api
