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

// Concatenates n copies of s; zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// Builds `levels` empty arrays nested inside each other, for example nested(2) is "[[]]". The
// pairs below differ by one level, so both sides of the parser's depth limit are exercised, inside
// one and two enclosing objects.
std::string nested(int levels) { return repeat("[", levels) + repeat("]", levels); }

// Texts whose checking must fail or pass exactly as parsing them does.
const std::vector<std::string>& texts() {
  // Built once on first use. The list mixes malformed input (trailing text, trailing commas, bad
  // escapes, stray bytes, a leading byte order mark, an overflowing number) with depth edges and
  // sound documents. The test only needs both readers to agree on each one.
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

// Each text is checked with one, two and three indexed levels, and each result is held against a
// full parse of the same text.
TEST(CheckedText, FaultsAndValuesAreThoseOfTheTreeReader) {
  for (const auto& text : texts()) {
    for (int levels : {1, 2, 3}) {
      auto tree = json::parse(text);
      auto checked = json::CheckedText::check(text, levels);
      // Both readers must fail together. When they do, the message must be word for word the same,
      // so the caller cannot tell which reader ran.
      ASSERT_EQ(tree.has_value(), checked.has_value()) << text;
      if (!tree) {
        EXPECT_EQ(checked.error().message(), tree.error().message()) << text;
        continue;
      }
      // Every indexed member holds what the tree holds there, down to the levels asked for.
      auto same = [&](auto&& self, const json::Json& want, const json::TextValue& got, int level) -> void {
        // The span of every indexed value must rebuild into a tree that dumps exactly like the
        // parsed one.
        auto doc = checked->tree(got);
        ASSERT_TRUE(doc.has_value()) << text;
        EXPECT_EQ(json::dump(doc->root), json::dump(want)) << text;
        // Only objects above the requested depth are indexed. With levels 2 and {"a":{"b":{}}},
        // the root (level 0) and "a" (level 1) report as objects, but the innermost {} at level 2
        // does not.
        EXPECT_EQ(checked->is_object(got), want.is_object() && level < levels) << text;
        if (!checked->is_object(got)) return;
        for (auto it = want.begin(); it != want.end(); ++it) {
          // For a key given twice, such as "a" in one sound text, the checked reader must return
          // the same member the tree kept.
          const json::TextValue* m = checked->member(got, it.key());
          ASSERT_NE(m, nullptr) << text << " " << it.key();
          // Each member sits one level below the object that holds it.
          EXPECT_EQ(m->depth, level + 1);
          self(self, it.value(), *m, level + 1);
        }
        // A key the object lacks gives a null pointer, not an error.
        EXPECT_EQ(checked->member(got, "absent"), nullptr);
      };
      same(same, tree->root, checked->root(), 0);
    }
  }
}

namespace {

// Decodes `args` as the chat command does, from a tree or from a checked text.
struct Decoded {
  bool ok;
  std::string value;  // the messages written out, or the argument error
};

// Wraps the arguments in a whole command line and reads them the way the chat command does, either
// from a parsed tree or from a checked text. Both paths share `finish`, so any difference comes
// from the reader alone.
Decoded decode(const std::string& args, bool from_text, const model_api::MessageList& list) {
  const std::string line = R"({"cmd":"x","args":)" + args + "}";
  auto finish = [&](commands::ArgReader& a) {
    // The model is read before the messages. When both are wrong, the expected text names `model`,
    // so the reader reports the first fault it met.
    auto model = a.text("model");
    auto messages = a.read<std::vector<model_api::Message>>("messages", list);
    if (!a.ok()) return Decoded{false, a.error()};
    // The output is the model, a colon, then each message's JSON back to back. An empty list gives
    // just "m:".
    std::string out = model + ":";
    for (const auto& m : messages) model_api::write_json(out, m);
    return Decoded{true, out};
  };
  if (from_text) {
    // Two levels index the root and "args". The messages array sits at the next level, so it must
    // be read from the raw text rather than from an index.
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

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains `from` is not rewritten again.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

// The message list of a command's arguments, from the text as from the tree: the same
// values, and each fault in the tree reader's words (the record's name as the command gives
// it), wherever the fault lies among the fields given twice.
TEST(CheckedText, MessagesReadFromTheTextAndFromTheTree) {
  struct Case {
    std::string args;
    bool ok;
    // Only the record name in error messages depends on the MessageList. Everything else must
    // match exactly.
    std::string value;  // with "struct Message" where the record is named
  };
  // The cases cover defaults for missing hidden and timestamp (false and null), four-element
  // arrays as records, mixed record forms, and ignored unknown keys, even repeated ones. A
  // repeated "messages" key keeps the last value, while a repeated known field inside a record is
  // an error. Where a record holds both a repeated field and a wrong type, the expected words fix
  // which one is reported, so both readers must choose alike.
  std::vector<Case> cases = {
      {R"({"model":"m","messages":[]})", true, R"(m:)"},
      {R"({"model":"m","messages":[{"role":"user","content":"a"}]})", true, R"(m:{"role":"user","content":"a","hidden":false,"timestamp":null})"},
      {R"({"messages":[{"content":"b","role":"assistant","hidden":true,"timestamp":"10:00","x":[1,{"y":2}]}],"model":"m"})", true, R"(m:{"role":"assistant","content":"b","hidden":true,"timestamp":"10:00"})"},
      {R"({"model":"m","messages":[{"role":"user","content":"\u00e8\ud83d\ude00\ud800x\udc00\\\/\b\f\n\r\t"}]})", true, R"(m:{"role":"user","content":"è😀�x�\\/\b\f\n\r\t","hidden":false,"timestamp":null})"},
      {R"({"model":"m","messages":[{"role":"user","content":"perché città più"}]})", true, R"(m:{"role":"user","content":"perché città più","hidden":false,"timestamp":null})"},
      {R"({"model":"m","messages":[["user","a",false,null]]})", true, R"(m:{"role":"user","content":"a","hidden":false,"timestamp":null})"},
      {R"({"model":"m","messages":[{"role":"user","content":"a"},["assistant","b",true,"09:30"]]})", true, R"(m:{"role":"user","content":"a","hidden":false,"timestamp":null}{"role":"assistant","content":"b","hidden":true,"timestamp":"09:30"})"},
      {R"({"model":"m","messages":[{"role":"user","content":"a","hidden":null}]})", false, R"(invalid args `messages` for command `chat`: invalid type: null, expected a boolean)"},
      {R"({"model":"m","messages":[{"role":"user","content":1}]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `1`, expected a string)"},
      {R"({"model":"m","messages":[{"content":"a"}]})", false, R"(invalid args `messages` for command `chat`: missing field `role`)"},
      {R"({"model":"m","messages":[{"role":"user","content":"a","role":"x"}]})", false, R"(invalid args `messages` for command `chat`: duplicate field `role`)"},
      {R"({"model":"m","messages":[["user","a"]]})", false, R"(invalid args `messages` for command `chat`: invalid length 2, expected struct Message with 4 elements)"},
      {R"({"model":"m","messages":[["user","a",false,null,1]]})", false, R"(invalid args `messages` for command `chat`: invalid length 5, expected fewer elements in array)"},
      {R"({"model":"m","messages":["user"]})", false, R"(invalid args `messages` for command `chat`: invalid type: string "user", expected struct Message)"},
      {R"({"model":"m","messages":{"role":"user"}})", false, R"(invalid args `messages` for command `chat`: invalid type: map, expected a sequence)"},
      {R"({"model":"m","messages":null})", false, R"(invalid args `messages` for command `chat`: invalid type: null, expected a sequence)"},
      {R"({"model":"m"})", false, R"(invalid args `messages` for command `chat`: command chat missing required key messages)"},
      {R"({"model":5,"messages":[]})", false, R"(invalid args `model` for command `chat`: invalid type: integer `5`, expected a string)"},
      {R"({"messages":[{"role":"user","content":1}]})", false, R"(invalid args `model` for command `chat`: command chat missing required key model)"},
      {R"({"model":"m","messages":[{"role":"user","content":"a"}],"messages":[]})", true, R"(m:)"},
      {R"({"model":"m","messages":7,"messages":[{"role":"user","content":"last"}]})", true, R"(m:{"role":"user","content":"last","hidden":false,"timestamp":null})"},
      {R"([1,2])", false, R"(invalid args `model` for command `chat`: command chat missing required key model)"},
      {R"("text")", false, R"(invalid args `model` for command `chat`: command chat missing required key model)"},
      {R"({"model":"m","messages":[["user","a",false,null,1,[2],{}]]})", false, R"(invalid args `messages` for command `chat`: invalid length 7, expected fewer elements in array)"},
      {R"({"model":"m","messages":[[]]})", false, R"(invalid args `messages` for command `chat`: invalid length 0, expected struct Message with 4 elements)"},
      {R"({"model":"m","messages":[[5]]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `5`, expected a string)"},
      {R"({"model":"m","messages":[["a",5]]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `5`, expected a string)"},
      {R"({"model":"m","messages":[{"role":"a","content":5,"role":"b"}]})", false, R"(invalid args `messages` for command `chat`: duplicate field `role`)"},
      {R"({"model":"m","messages":[{"content":5,"role":"a","role":"b"}]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `5`, expected a string)"},
      {R"({"model":"m","messages":[{"role":"a","role":"b","content":5}]})", false, R"(invalid args `messages` for command `chat`: duplicate field `role`)"},
      {R"({"model":"m","messages":[{"hidden":1,"content":"c","content":"d","role":"r"}]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `1`, expected a boolean)"},
      {R"({"model":"m","messages":[{"timestamp":"t","hidden":"x","timestamp":null}]})", false, R"(invalid args `messages` for command `chat`: duplicate field `timestamp`)"},
      {R"({"model":"m","messages":[{"x":1}]})", false, R"(invalid args `messages` for command `chat`: missing field `role`)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c","hidden":true,"timestamp":7}]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `7`, expected a string)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c\u0000\n\"x","hidden":true,"timestamp":{"a":1}}]})", false, R"(invalid args `messages` for command `chat`: invalid type: map, expected a string)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c"},{"role":"r","content":-1.5e3}]})", false, R"(invalid args `messages` for command `chat`: invalid type: floating point `-1500.0`, expected a string)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c"},{"role":"r","content":18446744073709551615}]})", false, R"(invalid args `messages` for command `chat`: invalid type: integer `18446744073709551615`, expected a string)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c"},true,{"role":5}]})", false, R"(invalid args `messages` for command `chat`: invalid type: boolean `true`, expected struct Message)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c","content":"d","content":"e"}]})", false, R"(invalid args `messages` for command `chat`: duplicate field `content`)"},
      {R"({"model":"m","messages":[{"role":"r","content":"c","x":1,"x":2}]})", true, R"(m:{"role":"r","content":"c","hidden":false,"timestamp":null})"},
  };
  // 6000 copies make the decoded content long, and the escapes force it to be rebuilt rather than
  // copied as is. The expected value is written with the escapes already decoded.
  const std::string long_escaped = repeat("perch\\u00e9 \\\"citazione\\\"\\n", 6000);  // past the scratch text
  // 9000 copies of a 16-character phrase give 144000 bytes of plain text. One trailing "\n" escape
  // is added so the string still needs decoding at its very end.
  const std::string long_plain = repeat("parole semplici ", 9000);
  // Builds the expected output for a single user message that is not hidden and has no timestamp.
  auto one = [](std::string content) {
    std::string out = "m:";
    model_api::write_json(out, model_api::Message{"user", std::move(content), false, std::nullopt});
    return out;
  };
  cases.push_back({"{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"" + long_escaped + "\"}]}", true,
                   one(repeat("perch\xC3\xA9 \"citazione\"\n", 6000))});
  cases.push_back({"{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"" + long_plain + "\\n\"}]}", true,
                   one(long_plain + "\n")});
  // Every case runs four times: under each record name, from the tree and from the text.
  for (const auto& c : cases) {
    for (std::string_view record : {"struct Message", "struct MemoryMessage"}) {
      const std::string want = replaced(c.value, "struct Message", record);
      for (bool from_text : {false, true}) {
        Decoded got = decode(c.args, from_text, model_api::MessageList{record});
        // Arguments are cut to 200 characters in failure messages because the two long cases run
        // to over a hundred thousand bytes.
        EXPECT_EQ(got.ok, c.ok) << c.args.substr(0, 200) << " " << record << (from_text ? " (text)" : " (tree)");
        EXPECT_EQ(got.value, want) << c.args.substr(0, 200) << " " << record << (from_text ? " (text)" : " (tree)");
      }
    }
  }
}

// The writer for checked strings must escape exactly as the general writer does. The inputs cover
// quotes, backslash, short escapes, control bytes, multi-byte text and a 4000-copy long text.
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

