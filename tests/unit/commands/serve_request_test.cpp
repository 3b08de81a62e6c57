// One request from its text to its envelope, as the window and the command host read it:
// the envelopes' bytes, a long answer kept in its own buffer, and the decoding of a request
// in a framing (malformed ones refused before anything runs, the rest handed to the table).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/serve_request.hpp"

using namespace corvane;
using namespace corvane::commands;

namespace {

TEST(Envelope, WritesTheAnswerAfterTheCallersHead) {
  json::Json tree = json::Json::object();
  tree["b"] = 1;
  // "b" is inserted before "a", and the expected text keeps that insertion order rather than
  // sorting the keys.
  tree["a"] = json::Json::array({"è", nullptr});
  const struct {
    Answer answer;
    std::string head;
    std::string envelope;
  } cases[] = {
      {tree, "", R"({"ok":{"b":1,"a":["è",null]}})"},
      {tree, R"("id":7,)", R"({"id":7,"ok":{"b":1,"a":["è",null]}})"},
      {json::prewritten(R"({"lungo":true})"), "", R"({"ok":{"lungo":true}})"},
      {json::prewritten(R"([1,2])"), R"("id":"x",)", R"({"id":"x","ok":[1,2]})"},
      {json::prewritten(""), "", R"({"ok":})"},
      {std::unexpected(std::string("Comando sconosciuto: a\"b\n")), "", R"({"error":"Comando sconosciuto: a\"b\n"})"},
      {std::unexpected(std::string("non UTF-8: \xff")), R"("id":null,)", "{\"id\":null,\"error\":\"non UTF-8: \xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    const Envelope e = write_envelope(c.answer, c.head);
    // The closing brace belongs to neither part: `first` holds the head up to the key, and
    // `second` holds the value.
    EXPECT_EQ(e.first + e.second + "}", c.envelope);
    EXPECT_EQ(write_envelope(c.answer, c.head).whole(), c.envelope);
  }
}

TEST(Envelope, APrewrittenAnswerStaysInItsOwnBuffer) {
  // The payload is 2^22 = 4,194,304 'x' characters; its buffer address is taken before the move so
  // the test can require that same buffer in `second`.
  std::string text = "[\"" + std::string(std::size_t{1} << 22, 'x') + "\"]";
  const std::string expected = "{\"id\":1,\"ok\":" + text + "}";
  const char* where = text.data();
  Envelope e = write_envelope(json::prewritten(std::move(text)), R"("id":1,)");
  EXPECT_EQ(e.first, R"({"id":1,"ok":)");
  EXPECT_EQ(e.second.data(), where);  // the host writes it from there
  // whole() is called on an rvalue, so the envelope may give up its buffers to build the full
  // text.
  EXPECT_EQ(std::move(e).whole(), expected);
}

// A framing like the window's: {"op":"invoke","args":{"cmd":…,"args":…}}, any other op served
// by the framing itself, and the answers' head naming what the head was given.
struct Served {
  std::vector<std::string> envelopes;
  std::vector<std::string> heads;
  // Holds the raw JSON text of each op, with its quotes, for example "\"eco\"".
  std::vector<std::string> others;  // the ops the framing served

  RequestFraming framing() {
    return {
        .levels = 3,
        .route = [this](const json::CheckedText& m, const std::function<void(Answer)>& answer) {
          const json::TextValue* op = m.member(m.root(), "op");
          // op->text is raw JSON, so only a string op starts with a quote; a missing op or a value
          // like {"op":1} returns an empty Route, which becomes the "nessun comando" answer.
          if (!op || op->text.front() != '"') return Route{};
          // An absent "args" member also ends up refused, as the {"op":"invoke"} case shows.
          if (op->text == R"("invoke")") return Route{m.member(m.root(), "args")};
          others.emplace_back(op->text);
          // Any other op is answered here with "fatto", and served = true keeps the request away
          // from the table.
          answer(json::Json("fatto"));
          return Route{.served = true};
        },
        .malformed = [](const Error* fault) { return "non valida: " + (fault ? fault->message() : "nessun comando"); },
        .head = [this](const json::CheckedText* request) {
          heads.push_back(request ? "richiesta" : "nessuna");
          return std::string(R"("n":1,)");
        },
    };
  }

  void serve(std::string_view text, const CommandTable& table) {
    // Each envelope is flattened into one string so the tests can compare whole texts.
    serve_request(text, framing(), table, [this](Envelope e) { envelopes.push_back(std::move(e).whole()); });
  }
};

// `runs` is counted only when a body runs, not when it is bound, so tests can tell an argument
// refusal (no run) apart from a run.
CommandTable echo_table(int* runs) {
  CommandTable t;
  t.add({"eco", Mode::Sync, false, [runs](ArgReader& a) -> Body {
           std::string x = a.text("x");
           return [runs, x] {
             ++*runs;
             return Result<json::Json>(json::Json(x));
           };
         }});
  return t;
}

// Parse failures carry the parser's message; well-formed texts of the wrong shape (non-string or
// null cmd, args not an object, a duplicate cmd whose later value is 1, a top-level array) all
// give the fixed "nessun comando" answer.
TEST(ServeRequest, RefusesMalformedRequestsBeforeAnythingRuns) {
  int runs = 0;
  const CommandTable table = echo_table(&runs);
  const std::string bad = R"({"n":1,"error":"non valida: nessun comando"})";
  const struct {
    std::string text;
    std::string envelope;
  } cases[] = {
      {"", R"({"n":1,"error":"non valida: EOF while parsing a value at line 1 column 0"})"},
      {"{\"op\":\"invoke\"} x", R"({"n":1,"error":"non valida: trailing characters at line 1 column 17"})"},
      {"{\"op\":\"invoke\",\"args\":{\"cmd\":\"eco\"}", R"({"n":1,"error":"non valida: EOF while parsing an object at line 1 column 35"})"},
      {"{}", bad},
      {R"({"op":1})", bad},
      {R"({"op":"invoke"})", bad},
      {R"({"op":"invoke","args":[{"cmd":"eco"}]})", bad},
      {R"({"op":"invoke","args":{}})", bad},
      {R"({"op":"invoke","args":{"cmd":["eco"]}})", bad},
      {R"({"op":"invoke","args":{"cmd":null,"args":{"x":"a"}}})", bad},
      {R"({"op":"invoke","args":{"cmd":"eco","cmd":1}})", bad},
      {R"(["invoke"])", bad},
  };
  for (const auto& c : cases) {
    Served s;
    s.serve(c.text, table);
    EXPECT_EQ(s.envelopes, std::vector<std::string>{c.envelope}) << c.text;
    // A malformed request's head is computed without a request, so the last recorded entry must be
    // "nessuna".
    EXPECT_EQ(s.heads.back(), "nessuna") << c.text;  // a malformed request's answer has no request's head
  }
  EXPECT_EQ(runs, 0);
}

// The cases check that escapes are decoded (including in the command name), that key order and
// surrounding whitespace do not matter, and that a duplicate "x" keeps the later "dopo"; type and
// missing-key refusals and the case-sensitive unknown "Eco" never run a body, so `runs` ends at 3.
TEST(ServeRequest, HandsTheCommandItsArgumentsAsTheTextGivesThem) {
  int runs = 0;
  const CommandTable table = echo_table(&runs);
  const struct {
    std::string text;
    std::string envelope;
  } cases[] = {
      {R"({"op":"invoke","args":{"cmd":"eco","args":{"x":"ciao"}}})", R"({"n":1,"ok":"ciao"})"},
      {R"( {"args":{"args":{"x":"\u00e8 \"qui\""},"cmd":"e\u0063o"},"op":"invoke"} )", R"({"n":1,"ok":"è \"qui\""})"},
      {R"({"op":"invoke","args":{"cmd":"eco","args":{"x":"prima","x":"dopo"}}})", R"({"n":1,"ok":"dopo"})"},
      {R"({"op":"invoke","args":{"cmd":"eco","args":{"x":{"y":[1]}}}})",
       R"({"n":1,"error":"invalid args `x` for command `eco`: invalid type: map, expected a string"})"},
      {R"({"op":"invoke","args":{"cmd":"eco"}})",
       R"({"n":1,"error":"invalid args `x` for command `eco`: command eco missing required key x"})"},
      {R"({"op":"invoke","args":{"cmd":"Eco","args":{"x":"a"}}})", R"({"n":1,"error":"Comando sconosciuto: Eco"})"},
  };
  for (const auto& c : cases) {
    Served s;
    s.serve(c.text, table);
    EXPECT_EQ(s.envelopes, std::vector<std::string>{c.envelope}) << c.text;
    EXPECT_EQ(s.heads, std::vector<std::string>{"richiesta"}) << c.text;
  }
  EXPECT_EQ(runs, 3);
}

TEST(ServeRequest, ARequestTheFramingServesNeverReachesTheTable) {
  int runs = 0;
  const CommandTable table = echo_table(&runs);
  Served s;
  s.serve(R"({"op":"eco","args":{"cmd":"eco","args":{"x":"a"}}})", table);
  // The op "eco" is neither "invoke" nor a table command, so the framing serves it; its text is
  // recorded with quotes and the table is never reached.
  EXPECT_EQ(s.others, std::vector<std::string>{R"("eco")"});
  EXPECT_EQ(s.envelopes, std::vector<std::string>{R"({"n":1,"ok":"fatto"})"});
  EXPECT_EQ(runs, 0);
}

}  // namespace
