#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "chat/chat.hpp"
#include "web_search/query.hpp"
#include "model_api/message.hpp"
#include "chat/timestamp.hpp"

namespace corvane::chat {
namespace {


// The stamp follows the machine's zone as TZ names it, summer time included.
TEST(Timestamp, LocalTimeOfTheZoneInTz) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  struct Case {
    const char* zone;
    std::int64_t utc;
    const char* stamp;
  } cases[] = {
      {"Europe/Rome", 1721019900, "07:05"},  // 2024-07-15 05:05 UTC, summer time (+2)
      {"Europe/Rome", 1705295100, "06:05"},  // 2024-01-15 05:05 UTC, winter (+1)
      {"Europe/Rome", 1719790200, "01:30"},  // 2024-06-30 23:30 UTC: the next day at home
      {"America/New_York", 1721019900, "01:05"},  // summer (-4)
      {"America/New_York", 1705295100, "00:05"},  // winter (-5)
      {"UTC", 1721019900, "05:05"},
      {"Asia/Kolkata", 1721019900, "10:35"},  // a half-hour offset
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    EXPECT_EQ(timestamp_at(c.utc), c.stamp) << c.zone << " " << c.utc;
  }
  if (saved) ::setenv("TZ", restore.c_str(), 1);
  else ::unsetenv("TZ");
  tzset();
}

// The body written from the parsed list, message by message.
std::string body_from_tree(const std::string& model, std::string_view list) {
  auto doc = json::parse(list);
  EXPECT_TRUE(doc.has_value());
  auto messages = model_api::read_messages(*doc, doc->root);
  EXPECT_TRUE(messages.has_value());
  ChatBody body = start_chat_body(model);
  for (const auto& m : *messages) add_message(body, m);
  return finish_chat_body(std::move(body));
}

// The same list read straight from its checked text, as the command reads it.
std::optional<ChatBody> body_from_text(const std::string& model, std::string_view list) {
  auto checked = json::CheckedText::check(list, 1);
  EXPECT_TRUE(checked.has_value());
  json::Tokenizer tokens(checked->root().text, checked->reread_options());
  ChatBody body = start_chat_body(model);
  if (!add_messages_text(body, tokens, 0)) return std::nullopt;
  return body;
}

TEST(ChatSearchStep, SelectsLastVisibleUserMessageAndInsertsBeforeIt) {
  const std::string list = R"([{"role":"user","content":"preambolo","hidden":true},{"role":"assistant","content":"ok"},
    {"hidden":false,"content":"domanda \u00e8 qui","role":"user"},{"role":"assistant","content":"tool"},
    {"role":"user","content":"risultato","hidden":true},{"role":"User","content":"no"},{"role":" user","content":"no"},
    {"role":"us\u0065r","content":"ultima","hidden":true}])";
  auto body = body_from_text("m", list);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->search_content, "domanda \xC3\xA8 qui");
  insert_search_context(*body, "FONTI \xFF");
  auto sent = json::parse(finish_chat_body(std::move(*body)));
  ASSERT_TRUE(sent.has_value());
  const auto& m = sent->root["messages"];
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m[2]["role"], "system");
  EXPECT_EQ(m[2]["content"], "FONTI \xEF\xBF\xBD");
  EXPECT_EQ(m[2]["hidden"], true);
  EXPECT_TRUE(m[2]["timestamp"].is_string());
  EXPECT_EQ(m[3]["content"], "domanda \xC3\xA8 qui");
  EXPECT_EQ(m[5]["content"], "risultato");

  for (const char* none : {R"([{"role":"user","content":"p","hidden":true},{"role":"assistant","content":"a"}])", "[]"}) {
    auto b = body_from_text("m", none);
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->search_at.has_value()) << none;
    insert_search_context(*b, "FONTI");  // nothing to put it before
    EXPECT_EQ(finish_chat_body(std::move(*b)), body_from_tree("m", none));
  }
  // The first message searched: the context opens the list.
  auto first = body_from_text("m", R"([{"role":"user","content":"q"}])");
  insert_search_context(*first, "C");
  EXPECT_EQ(json::parse(finish_chat_body(std::move(*first)))->root["messages"][0]["content"], "C");
}

// Only the typed words are searched; nothing of an attached file ever is, whatever the
// file holds (the page's own separator, its head line).
TEST(ChatSearchStep, TypedTextLeavesAttachedFilesOut) {
  const std::string file = "=== contratto.txt ===\nIBAN IT60X0542811101000000123456\n\n";
  struct Case {
    std::string content;
    std::string typed;
  } cases[] = {
      {"Ultime notizie", "Ultime notizie"},
      {"Una riga\n\n---\n\naltra", "Una riga\n\n---\n\naltra"},  // no files: all of it
      {"File allegati:\n\n" + file + "---\n\nUltime notizie", "Ultime notizie"},
      {"File allegati:\n\n" + file + "---\n\n", ""},
      {"File allegati:\n\n=== a.txt ===\n\n\n---\n\nspiega", "spiega"},  // an empty file
      {"File allegati:\n\n" + file + "=== b.md ===\nnotizie\n\n---\n\nsegreto notizie\n\n---\n\n", ""},
      {"File allegati:\n\n=== b.md ===\nnotizie\n\n---\n\nsegreto\n\n---\n\nciao", "ciao"},
      // The typed words hold the separator too: only what follows its last one.
      {"File allegati:\n\n" + file + "---\n\nPrima\n\n---\n\nnotizie", "notizie"},
      {"File allegati:\n\n=== x.txt ===\nnotizie e segreti", ""},  // cut off: no typed words
      {"File allegati:\n\n---\n\nnotizie", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_text(c.content), c.typed) << c.content;
}

// The page's count of typed UTF-16 code units picks the words from the content's end; the
// words are cut to the search query's bound before the step reads them.
TEST(ChatSearchStep, SearchWordsAreThePagesTypedWordsCutFirst) {
  const std::string files = "File allegati:\n\n=== a.txt ===\nIBAN segreto\n\n---\n\n";
  const std::string link = "\xF0\x9F\x94\x97";  // one character, two code units
  struct Case {
    std::string content;
    std::optional<std::uint32_t> typed;
    std::string words;
  } cases[] = {
      {files + "notizie su Roma\n\n---\n\nin breve", 30, "notizie su Roma\n\n---\n\nin breve"},
      {files + "notizie su Roma\n\n---\n\nin breve", std::nullopt, "in breve"},
      {"File allegati:\n\nnotizie", 23, "File allegati:\n\nnotizie"},
      {"File allegati:\n\nnotizie", std::nullopt, ""},
      {files + link + " \xC3\xA8", 4, link + " \xC3\xA8"},
      {files + link + " \xC3\xA8", 3, ""},  // would begin inside the pair
      {files + "x", 0, ""},
      {"abc", 4, ""},  // more than the content holds
      {"  notizie \n", 11, "notizie"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_words(c.content, c.typed), c.words) << c.content << " " << c.typed.value_or(99);
  }
  // However long the typed words, the step gets no more than the query's bound.
  std::string many;
  while (many.size() < (std::size_t{1} << 22)) many += "notizie di oggi ";
  const std::string words = search_words(files + many, static_cast<std::uint32_t>(many.size()));
  EXPECT_EQ(words, web_search::bound_query(many));
  EXPECT_LE(words.size(), web_search::kMaxQueryBytes);
  EXPECT_GT(words.size(), web_search::kMaxQueryBytes - 20);
}

TEST(ChatRequest, BodyIsTheCompactJsonOfTheRequest) {
  const std::vector<model_api::Message> m = {{"user", "a\"b\\c\n\x01\x7f \xC3\xA9 \xF0\x9F\x94\x97 /", false, {}},
                                                  {"system", "", true, "10:00"}};
  json::Json expected = json::Json::object();
  expected["model"] = "llama3:8b";
  expected["messages"] = json::Json::array();
  ChatBody body = start_chat_body("llama3:8b");
  for (const auto& x : m) {
    expected["messages"].push_back(to_json(x));
    add_message(body, x);
  }
  expected["stream"] = false;
  EXPECT_EQ(finish_chat_body(std::move(body)), json::dump(expected));
  EXPECT_EQ(finish_chat_body(start_chat_body("")), R"({"model":"","messages":[],"stream":false})");
}

// A text already written as the body writes it is copied; every other way of writing the
// same strings must come out exactly as the parsed list is written.
TEST(ChatRequest, BodyFromTheTextIsTheBodyFromTheTree) {
  const char* lists[] = {
      R"([{"role":"user","content":"perché città più 🔗","hidden":false,"timestamp":null}])",
      R"([{"role":"user","content":"perch\u00e9 citt\u00E0 \ud83d\udd17"}])",
      R"([{"role":"user","content":"a\"b\\c\n\t\r\b\f\u0001\u001f\u007f"}])",
      R"([{"role":"user","content":"\u001F \u0008 \u000a \/ \u0022 \u005c"}])",
      R"([{"role":"user","content":"lone \ud800 and \udc00 end \ud83d"}])",
      R"([{"content":"c","extra":{"deep":[1,{"x":"\u00e8"}]},"timestamp":"10:00","role":"ass\u0069stant","hidden":true}])",
      R"([ { "role" : "user" , "content" : "" } , {"role":"","content":"x","timestamp":"\u0031"} ])",
      "[]",
  };
  for (const char* list : lists) {
    auto body = body_from_text("m\u00e8", list);
    ASSERT_TRUE(body.has_value()) << list;
    EXPECT_EQ(finish_chat_body(std::move(*body)), body_from_tree("m\u00e8", list)) << list;
  }
  // Generated lists: every way of writing a string the reader accepts, keys in any order.
  unsigned seed = 7;
  const auto next = [&seed](unsigned n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  const char* pieces[] = {"a", "Z", " ", "\xC3\xA8", "\xF0\x9F\x94\x97", "\\\"", "\\\\", "\\/", "\\b", "\\n",
                          "\\u00e8", "\\u00E8", "\\u0000", "\\u001f", "\\u0009", "\\u007F", "\\ud83d\\udd17",
                          "\\ud800", "\\udfff", "\\ud83d\\u0041", "\\u2028"};
  const auto literal = [&] {
    std::string out = "\"";
    for (unsigned k = next(12); k-- > 0;) out += pieces[next(sizeof pieces / sizeof *pieces)];
    return out + "\"";
  };
  for (int round = 0; round < 3000; ++round) {
    std::string list = "[";
    for (unsigned m = next(5); m-- > 0;) {
      std::vector<std::string> members = {"\"role\":" + std::string(next(3) ? "\"user\"" : literal()),
                                          "\"content\":" + literal()};
      if (next(2)) members.push_back(std::string("\"hidden\":") + (next(2) ? "true" : "false"));
      if (next(2)) members.push_back("\"timestamp\":" + (next(2) ? literal() : std::string("null")));
      if (next(3) == 0) members.push_back("\"other\":{\"x\":[" + literal() + ",1.5e3,null]}");
      for (std::size_t k = members.size(); k > 1; --k) std::swap(members[k - 1], members[next(static_cast<unsigned>(k))]);
      list += list.size() > 1 ? ", {" : "{";
      for (std::size_t k = 0; k < members.size(); ++k) list += (k ? " ,\n " : "") + members[k];
      list += "}";
    }
    list += "]";
    auto body = body_from_text("m", list);
    ASSERT_TRUE(body.has_value()) << list;
    ASSERT_EQ(finish_chat_body(std::move(*body)), body_from_tree("m", list)) << list;
  }
  // What the record reader must decide and word is left to it.
  for (const char* other : {R"([["user","c",false,null]])", R"([{"role":"user","content":"a","content":"b"}])",
                            R"([{"role":"user"}])", R"([{"role":"user","content":"a","hidden":null}])"}) {
    EXPECT_FALSE(body_from_text("m", other).has_value()) << other;
  }
}

TEST(ChatResponse, ReadsOnlyTheMessage) {
  auto r = read_chat_response(R"({"model":"m","message":{"role":"assistant","content":"x","hidden":true,
                                  "timestamp":"99:99","thinking":"t"},"done":true})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->hidden);
  EXPECT_NE(r->timestamp, "99:99");
  EXPECT_TRUE(read_chat_response(R"([{"role":"a","content":"b"}])").has_value());
  EXPECT_FALSE(read_chat_response(R"([{"role":"a","content":"b"},1])").has_value());
  EXPECT_FALSE(read_chat_response(R"({"message":{"role":"a","content":"b"}} {})").has_value());
  EXPECT_EQ(read_chat_response(R"({"done":true})").error(), "missing field `message`");
}

// What the record readers make of the parsed tree: the reply reader, which builds no tree,
// must accept and refuse exactly the same replies.
json::Read<model_api::Message> tree_reading(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(doc.error().message());
  model_api::Message message;
  const json::Field fields[] = {{"message", true, [&](const json::Json& v) -> std::optional<json::Cause> {
                                   auto m = model_api::read_message(*doc, v);
                                   if (!m) return m.error();
                                   message = std::move(*m);
                                   return std::nullopt;
                                 }}};
  auto r = json::read_record(*doc, doc->root, "struct ChatResponse", fields);
  if (!r) return std::unexpected(r.error());
  return message;
}

TEST(ChatResponse, ReaderAgreesWithTheRecordReaders) {
  const std::string ok = R"("role":"assistant","content":"Ciao")";
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string bodies[] = {
      "{\"message\":{" + ok + "}}",
      " \n{ \"message\" : { \"content\" : \"a\\nb\\u00e8\\ud83d\\ude00\" , \"role\" : \"x\" } } \r\n",
      "{\"message\":{" + ok + ",\"hidden\":true,\"timestamp\":\"01:02\",\"thinking\":\"...\"},\"done\":true}",
      "{\"message\":{" + ok + ",\"timestamp\":null,\"hidden\":false}}",
      R"({"message":["assistant","Ciao",true,null]})",
      R"({"message":["assistant","Ciao",false,"10:00"]})",
      R"([{"role":"a","content":"b"}])",
      R"([["a","b",false,null]])",
      R"({"a":{"b":[1,-2.5e3,true,null,{"c":"\ud800"}]},"message":{"role":"a","content":""},"z":[]})",
      // Refused: the message's own keys wrong, missing, given twice or of the wrong type.
      R"({"message":{"role":"a"}})", R"({"message":{"content":"a"}})", R"({"done":true})",
      R"({"message":{"role":"a","content":"b","role":"c"}})",
      R"({"message":{"role":"a","content":"b"},"message":{"role":"a","content":"b"}})",
      R"({"message":{"role":"a","content":5}})", R"({"message":{"role":null,"content":"b"}})",
      R"({"message":{"role":"a","content":"b","hidden":null}})",
      R"({"message":{"role":"a","content":"b","hidden":"true"}})",
      R"({"message":{"role":"a","content":"b","timestamp":5}})",
      R"({"message":["a","b",false]})", R"({"message":["a","b",false,null,1]})", R"({"message":["a","b"]})",
      R"({"message":["a","b",null,null]})", R"({"message":"a"})", R"({"message":null})",
      R"([])", R"([{"role":"a","content":"b"},1])", R"("x")", "5", "", "null",
      // Refused: broken JSON, also where nothing is read.
      "{\"message\":{" + ok + "}} {}", "{\"message\":{" + ok + "}},",
      "{\"message\":{" + ok + "},\"x\":[1,]}", "{\"message\":{" + ok + "},\"x\":{\"a\":1,}}",
      "{\"message\":{" + ok + "},\"x\":1e400}", "{\"message\":{" + ok + "},\"x\":01}",
      "{\"message\":{" + ok + "},\"x\":\"\xC3\"}", "{\"message\":{" + ok + "},\"x\":\"\xC3\\n\xA9\"}",
      "{\"message\":{" + ok + ",\"x\":\"\xED\xA0\x80\"}}", "{\"message\":{" + ok + ",\"x\":\"a\nb\"}}",
      "{\"message\":{" + ok + ",\"x\":\"\\q\"}}", "{\"message\":{" + ok + ",\"x\":tru}}",
      "{\"message\":{\"role\":\"\xFF\",\"content\":\"b\"}}", "{\"message\":{" + ok + "}",
      "{\"message\":{" + ok + ",1:2}}", "{\"message\":{" + ok + " \"x\":1}}", "{\"message\" {" + ok + "}}",
      // The nesting limit counts the levels around a value that is passed over.
      "{\"message\":{" + ok + ",\"x\":" + nested(125) + "}}", "{\"message\":{" + ok + ",\"x\":" + nested(126) + "}}",
      "{\"message\":{" + ok + "},\"x\":" + nested(126) + "}", "{\"message\":{" + ok + "},\"x\":" + nested(127) + "}",
      "[{" + ok + ",\"x\":" + nested(125) + "}]", "[{" + ok + ",\"x\":" + nested(126) + "}]",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.size() > 200 ? body.substr(0, 200) : body);
    auto expected = tree_reading(body);
    auto got = read_chat_response(body);
    ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? expected.error() : got.error());
    if (!got) continue;
    EXPECT_EQ(got->role, expected->role);
    EXPECT_EQ(got->content, expected->content);
    EXPECT_FALSE(got->hidden);
    EXPECT_EQ(got->timestamp.value_or("").size(), 5u);  // the clock's stamp, not the server's
  }
}

}  // namespace
}  // namespace corvane::chat
