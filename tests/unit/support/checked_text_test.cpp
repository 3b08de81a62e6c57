// The checked text and the arguments read from it, held against the tree reader they stand
// in for: the same faults in the same words, the same values, the same argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "model_api/message.hpp"
#include "support/json.hpp"

namespace json = corvane::json;
namespace commands = corvane::commands;
namespace model_api = corvane::model_api;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

std::string nested(int levels) { return repeat("[", levels) + repeat("]", levels); }

// Texts whose checking must fail or pass exactly as parsing them does.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = {
      "", " ", "x", "{", "{} x", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\":{\"b\":[1 2]}}",
      "{\"a\":{\"b\":\"x\ny\"}}", "{\"a\":\"\\q\"}", "{\"a\":\"\\u12g4\"}", "{\"a\":\"\xff\"}",
      "{\"a\":{\"b\":{\"c\":\"\xc3\"}}}", "{\"a\":\"\xc3\xa8\"} \xc3\xa8", "{\"a\":tru}", "{\"a\":01}",
      "{\"a\":1e400}", "\xEF\xBB\xBF{}", "{\"a\":" + nested(126) + "}", "{\"a\":" + nested(127) + "}",
      "{\"a\":{\"b\":" + nested(125) + "}}", "{\"a\":{\"b\":" + nested(126) + "}}",
      // sound ones
      "{}", "[]", "5", "\"text\"", " {\"a\" : 1 , \"b\":[true,null,{\"c\":\"\\u00e8\\ud83d\\ude00\"}]} ",
      "{\"a\":1,\"a\":{\"x\":2},\"b\":\"\\ud800\",\"c\":\"\\udc00x\\\\\"}",
      "{\"id\":7,\"cmd\":\"chat\",\"args\":{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"perché\"}]}}",
  };
  return t;
}

}  // namespace

TEST(CheckedText, FaultsAndValuesAreThoseOfTheTreeReader) {
  for (const auto& text : texts()) {
    for (int levels : {1, 2, 3}) {
      auto tree = json::parse(text);
      auto checked = json::CheckedText::check(text, levels);
      ASSERT_EQ(tree.has_value(), checked.has_value()) << text;
      if (!tree) {
        EXPECT_EQ(checked.error().message(), tree.error().message()) << text;
        continue;
      }
      // Every indexed member holds what the tree holds there, down to the levels asked for.
      auto same = [&](auto&& self, const json::Json& want, const json::TextValue& got, int level) -> void {
        auto doc = checked->tree(got);
        ASSERT_TRUE(doc.has_value()) << text;
        EXPECT_EQ(json::dump(doc->root), json::dump(want)) << text;
        EXPECT_EQ(checked->is_object(got), want.is_object() && level < levels) << text;
        if (!checked->is_object(got)) return;
        for (auto it = want.begin(); it != want.end(); ++it) {
          const json::TextValue* m = checked->member(got, it.key());
          ASSERT_NE(m, nullptr) << text << " " << it.key();
          EXPECT_EQ(m->depth, level + 1);
          self(self, it.value(), *m, level + 1);
        }
        EXPECT_EQ(checked->member(got, "absent"), nullptr);
      };
      same(same, tree->root, checked->root(), 0);
    }
  }
}

namespace {

// Decodes `args` as the chat command does, once from a tree and once from a checked text.
struct Decoded {
  bool ok;
  std::string value;  // the messages written out, or the argument error
};

template <class Read>
Decoded decode(const std::string& args, bool from_text, Read&& read) {
  const std::string line = R"({"cmd":"x","args":)" + args + "}";
  std::vector<model_api::Message> messages;
  std::string model;
  auto finish = [&](commands::ArgReader& a) {
    model = a.text("model");
    messages = a.record<std::vector<model_api::Message>>("messages", read, model_api::read_messages_text);
    if (!a.ok()) return Decoded{false, a.error()};
    std::string out = model + ":";
    for (const auto& m : messages) model_api::write_json(out, m);
    return Decoded{true, out};
  };
  if (from_text) {
    auto text = json::CheckedText::check(line, 2);
    EXPECT_TRUE(text.has_value()) << line;
    commands::ArgReader a("chat", *text, text->member(text->root(), "args"));
    return finish(a);
  }
  auto doc = json::parse(line);
  EXPECT_TRUE(doc.has_value()) << line;
  commands::ArgReader a("chat", *doc, doc->root["args"]);
  return finish(a);
}

}  // namespace

TEST(CheckedText, MessagesReadFromTheTextAsFromTheTree) {
  const std::string long_escaped = repeat("perch\\u00e9 \\\"citazione\\\"\\n", 6000);  // past the scratch text
  const std::string long_plain = repeat("parole semplici ", 9000);
  const std::vector<std::string> cases = {
      R"({"model":"m","messages":[]})",
      R"({"model":"m","messages":[{"role":"user","content":"a"}]})",
      R"({"messages":[{"content":"b","role":"assistant","hidden":true,"timestamp":"10:00","x":[1,{"y":2}]}],"model":"m"})",
      R"({"model":"m","messages":[{"role":"user","content":"\u00e8\ud83d\ude00\ud800x\udc00\\\/\b\f\n\r\t"}]})",
      R"({"model":"m","messages":[{"role":"user","content":"perché città più"}]})",
      R"({"model":"m","messages":[["user","a",false,null]]})",
      R"({"model":"m","messages":[{"role":"user","content":"a"},["assistant","b",true,"09:30"]]})",
      R"({"model":"m","messages":[{"role":"user","content":"a","hidden":null}]})",
      R"({"model":"m","messages":[{"role":"user","content":1}]})",
      R"({"model":"m","messages":[{"content":"a"}]})",
      R"({"model":"m","messages":[{"role":"user","content":"a","role":"x"}]})",
      R"({"model":"m","messages":[["user","a"]]})",
      R"({"model":"m","messages":[["user","a",false,null,1]]})",
      R"({"model":"m","messages":["user"]})",
      R"({"model":"m","messages":{"role":"user"}})",
      R"({"model":"m","messages":null})",
      R"({"model":"m"})",
      R"({"model":5,"messages":[]})",
      R"({"messages":[{"role":"user","content":1}]})",
      R"({"model":"m","messages":[{"role":"user","content":"a"}],"messages":[]})",
      R"({"model":"m","messages":7,"messages":[{"role":"user","content":"last"}]})",
      R"([1,2])",
      R"("text")",
      "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"" + long_escaped + "\"}]}",
      "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"" + long_plain + "\\n\"}]}",
  };
  const auto chat = [](const json::Doc& d, const json::Json& v) { return model_api::read_messages(d, v); };
  const auto memory = [](const json::Doc& d, const json::Json& v) {
    return model_api::read_messages(d, v, "struct MemoryMessage");
  };
  for (const auto& args : cases) {
    for (int reader = 0; reader < 2; ++reader) {
      Decoded tree = reader ? decode(args, false, memory) : decode(args, false, chat);
      Decoded text = reader ? decode(args, true, memory) : decode(args, true, chat);
      EXPECT_EQ(text.ok, tree.ok) << args.substr(0, 200);
      EXPECT_EQ(text.value, tree.value) << args.substr(0, 200);
    }
  }
}

TEST(JsonWrite, CheckedTextsAreWrittenAsTheyAreChecked) {
  const std::string long_text = repeat("città \"più\"\t\x01 \xf0\x9f\x98\x80", 4000);
  const std::vector<std::string> texts = {"", "a", "perché", "\"\\/\b\f\n\r\t\x1f\x7f", long_text,
                                          "\xe2\x80\xa8 \xef\xbf\xbd 0123456789abcdef0123456789"};
  for (const auto& t : texts) {
    std::string want, got;
    json::write_string(want, t);
    json::write_checked_string(got, t);
    EXPECT_EQ(got, want) << t.substr(0, 80);
  }
}
