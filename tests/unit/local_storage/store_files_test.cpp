// The store files: exact text, strict reading, what a failed operation leaves behind.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include "local_storage/calendar_store.hpp"
#include "local_storage/list_file.hpp"
#include "local_storage/memory_store.hpp"
#include "local_storage/prompt_store.hpp"
#include "local_storage/store_file.hpp"
#include "storage_fixture.hpp"

namespace corvane::local_storage {
namespace {

using test::StorageTest;

// Parses a date the test knows to be valid, dereferencing the result unchecked.
UtcTime at(const char* text) { return *parse_rfc3339(text); }

// Two conversations that between them cover escaped quotes, newlines and tabs, non-ASCII text,
// both values of hidden, a present and an absent timestamp and model, an empty title and message
// list, and fractions of 0, 3, 6 and 9 digits.
LocalMemory sample_memory() {
  LocalMemory m;
  m.version = 7;
  m.conversations.push_back({"c1", "Caffè \"forte\"", {{"user", "riga1\nriga2\t€", true, "09:05"}, {"assistant", "ok", false, std::nullopt}},
                             at("2026-03-01T09:05:00Z"), at("2026-03-01T09:05:00.250Z"), "llama3"});
  m.conversations.push_back({"c2", "", {}, at("2026-03-01T09:05:00.123456Z"), at("2026-03-01T09:05:00.123456789Z"),
                             std::nullopt});
  return m;
}

const char* const kSampleMemoryText = R"({
  "version": 7,
  "conversations": [
    {
      "id": "c1",
      "title": "Caffè \"forte\"",
      "messages": [
        {
          "role": "user",
          "content": "riga1\nriga2\t€",
          "hidden": true,
          "timestamp": "09:05"
        },
        {
          "role": "assistant",
          "content": "ok",
          "hidden": false,
          "timestamp": null
        }
      ],
      "created_at": "2026-03-01T09:05:00Z",
      "updated_at": "2026-03-01T09:05:00.250Z",
      "model": "llama3"
    },
    {
      "id": "c2",
      "title": "",
      "messages": [],
      "created_at": "2026-03-01T09:05:00.123456Z",
      "updated_at": "2026-03-01T09:05:00.123456789Z",
      "model": null
    }
  ]
})";

TEST_F(StorageTest, StoreFilesHaveTheirExactText) {
  ASSERT_TRUE(save_memory(sample_memory()));
  EXPECT_EQ(read(dir / "memory.json"), kSampleMemoryText);
  // The item-by-item writer gives the same bytes as the writer of a whole tree.
  EXPECT_EQ(read(dir / "memory.json"), json::dump_pretty(to_json(sample_memory()), 2));

  // Clearing writes the default store, version 1 with an empty list, whatever version was there
  // before.
  ASSERT_TRUE(clear_all_conversations());
  EXPECT_EQ(read(dir / "memory.json"), "{\n  \"version\": 1,\n  \"conversations\": []\n}");

  CalendarData cal;
  cal.version = 3;
  // The +01:00 start is stored as 09:00Z, absent description and end are written as null, and ".5"
  // is stored as ".500".
  cal.events.push_back({"e1", "Dentista", std::nullopt, at("2026-03-01T10:00:00+01:00"), std::nullopt, "dal dentista",
                        at("2026-02-01T08:00:00Z"), at("2026-02-01T08:00:00.5Z")});
  ASSERT_TRUE(save_calendar_data(cal));
  EXPECT_EQ(read(dir / "calendar.json"), R"({
  "version": 3,
  "events": [
    {
      "id": "e1",
      "title": "Dentista",
      "description": null,
      "start": "2026-03-01T09:00:00Z",
      "end": null,
      "source_text": "dal dentista",
      "created_at": "2026-02-01T08:00:00Z",
      "updated_at": "2026-02-01T08:00:00.500Z"
    }
  ]
})");
  ASSERT_TRUE(clear_calendar_events());
  EXPECT_EQ(read(dir / "calendar.json"), "{\n  \"version\": 1,\n  \"events\": []\n}");

  // Leading spaces and a trailing newline in the content are kept; only the newline is escaped in
  // the file.
  ASSERT_TRUE(save_custom_system_prompt({true, "  Rispondi in breve.\n", at("2026-03-01T10:00:00.500+01:00")}));
  EXPECT_EQ(read(dir / "system_prompt.json"),
            "{\n  \"enabled\": true,\n  \"content\": \"  Rispondi in breve.\\n\",\n  \"updated_at\": "
            "\"2026-03-01T09:00:00.500Z\"\n}");
  auto p = load_custom_system_prompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "  Rispondi in breve.\n");
  EXPECT_EQ(format_rfc3339(p->updated_at), "2026-03-01T09:00:00.500Z");

  // Only the three store files remain; no temporary file is left behind by any save.
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar.json", "memory.json", "system_prompt.json"}));
}

// Builds an entry whose title is derived from its id.
ConversationEntry conversation(std::string id, std::vector<MemoryMessage> messages, std::optional<std::string> model,
                               UtcTime created, UtcTime updated) {
  ConversationEntry c;
  c.id = std::move(id);
  // Reads c.id because the parameter was moved into it on the line above.
  c.title = "Titolo " + c.id;
  c.messages = std::move(messages);
  c.model = std::move(model);
  c.created_at = created;
  c.updated_at = updated;
  return c;
}

// "" when the texts are equal, else where they part (the texts run to megabytes).
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  // The range is cut to the shorter length, so neither string is read past its end. If one text is
  // a prefix of the other, at equals that shorter length.
  const std::size_t at = std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), want.size())),
                                       want.begin()).first - got.begin();
  // Shows up to 40 bytes before the first difference and 80 in all. from is never past either
  // size, so substr cannot throw.
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
         std::to_string(at) + ": ..." + got.substr(from, 80) + "... against ..." + want.substr(from, 80) + "...";
}

// "memory.json" is written straight from the records: byte for byte what the item-by-item
// writer of JSON trees (which the calendar still uses) and the writer of the whole tree
// write, for stores built in memory and for stores read from files (unknown keys, escapes
// and dates with offsets as other programs write them), small ones and ones past the save's
// buffer, also where a single message is larger than it.
TEST_F(StorageTest, MemoryFileIsWhatTheTreeWritersWrite) {
  const std::string awkward =
      "\"virgolette\" \\ barra /\n\r\t\b\f \x01\x1f\x7f perché € \xF0\x9D\x84\x9E \xE2\x80\xA8 \xC3\xA8";
  // Several byte sequences that are not valid UTF-8, placed by the next case in every text field.
  const std::string invalid = "ok \xff\xfe non UTF-8 \xC3 \xED\xA0\x80 fine";
  std::vector<std::pair<std::string, LocalMemory>> cases;
  cases.emplace_back("empty", LocalMemory{});
  {
    LocalMemory m;
    m.version = 4294967295u;
    m.conversations.push_back(conversation("a", {}, std::nullopt, {0, 0}, {-1, 999'999'999}));
    // An empty model string is present, which is not the same as an absent one. Both must be
    // written.
    m.conversations.push_back(conversation("b", {}, "", {-62167219200, 1'000'000}, {253402300799, 1'000}));
    cases.emplace_back("no messages, extreme version and dates", std::move(m));
  }
  {
    LocalMemory m;
    m.version = 0;
    m.conversations.push_back(conversation(
        awkward,
        {{"user", awkward, true, std::nullopt}, {"assistant", "", false, "12:34"}, {awkward, std::string(5000, '\x02'), false, awkward}},
        awkward, {1'772'000'000, 123'456'789}, {1'772'100'000, 500'000'000}));
    ConversationEntry bad = conversation(invalid, {{invalid, invalid, false, invalid}}, invalid, {1, 0}, {2, 0});
    // The helper derives the title from the id, so it is replaced here to put the invalid bytes in
    // the title too.
    bad.title = invalid;
    m.conversations.push_back(std::move(bad));
    cases.emplace_back("texts to escape, invalid UTF-8 in every text, optional fields both ways", std::move(m));
  }
  {
    LocalMemory m;
    m.version = 3;
    // More than a save's buffer: one message of 3 MiB, then many of every size.
    m.conversations.push_back(conversation("grande", {{"user", std::string(3 << 20, 'x') + awkward, false, std::nullopt}},
                                           std::nullopt, {1'700'000'000, 0}, {1'700'000'001, 0}));
    // Message count cycles through i % 7, from 0 to 6. A message is i*977 + k*8191 bytes long, so
    // for i = 59 and k = 5 it is 57 643 + 40 955 = 98 598 bytes.
    for (int i = 0; i < 60; ++i) {
      std::vector<MemoryMessage> messages;
      for (int k = 0; k < i % 7; ++k)
        messages.push_back({k % 2 ? "assistant" : "user", std::string(static_cast<std::size_t>(i * 977 + k * 8191), "aè\"\n"[k % 4]),
                            k == 0, k % 3 ? std::optional<std::string>("10:0" + std::to_string(k)) : std::nullopt});
      m.conversations.push_back(conversation(std::to_string(i), std::move(messages),
                                             i % 3 ? std::optional<std::string>("llama3.1:8b") : std::nullopt,
                                             {1'700'000'000 + i, 0}, {1'700'000'000 + i, 1'000u * static_cast<unsigned>(i)}));
    }
    cases.emplace_back("past the save's buffer", std::move(m));
  }
  const std::string files[] = {
      kSampleMemoryText,
      R"({"extra": {"deep": [1, {"x": null}]}, "conversations": [{"model": "m\u00e8", "updated_at": "2026-03-01T10:00:00+01:00",
          "messages": [{"timestamp": null, "content": "\u00e8\/\uD83D\uDE00\ud800 \u0000\u001F\u007f \"", "extra": [], "role": "user"},
          {"role": "assistant", "content": "", "hidden": true, "altro": {"a": "b"}}],
          "created_at": "2026-03-01T10:00:00.123456789-02:30", "title": "t\\", "id": "x", "unknown": [1,2]}], "version": 12})",
      R"([7, [["a", "t", [["user", "x", false, null]], "2026-03-01T09:00:00.5Z", "2026-03-01T09:00:00.25+00:00", null]]])",
      R"({"version": 1, "conversations": []})",
  };
  for (const auto& text : files) {
    // parse_memory is the store's fast reader; each file it reads becomes one more case to write.
    auto m = parse_memory(text);
    ASSERT_TRUE(m) << text;
    cases.emplace_back(text.substr(0, 60), std::move(*m));
  }
  for (const auto& [what, memory] : cases) {
    SCOPED_TRACE(what);
    // save_list_store writes item by item, and save_memory then writes the same records through
    // its own writer. The two files, and the pretty dump of the tree with indent 2, must match
    // byte for byte.
    ASSERT_TRUE(save_list_store(kMemoryFile, memory.version, "conversations", memory.conversations));
    const std::string by_items = read(dir / "memory.json");
    ASSERT_TRUE(save_memory(memory));
    const std::string written = read(dir / "memory.json");
    EXPECT_EQ(difference(written, by_items), "");
    EXPECT_EQ(difference(written, json::dump_pretty(to_json(memory), 2)), "");
    // What was written reads back as the records (repaired where they were not UTF-8).
    auto again = load_memory();
    ASSERT_TRUE(again);
    // Both sides go through json::dump, so bytes that were not UTF-8 in the original are repaired
    // the same way they were repaired on reading.
    EXPECT_EQ(difference(json::dump(to_json(*again)), json::dump(to_json(memory))), "");
  }
}

// A missing file reads as the store's default. The data folder is created, but no file is written
// into it.
TEST_F(StorageTest, MissingFilesReadAsDefaultsAndAreNotCreated) {
  auto m = load_memory();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 1u);
  EXPECT_TRUE(m->conversations.empty());
  auto c = load_calendar_data();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->events.empty());
  // Taken before the load, so the default prompt's updated_at, stamped at load time, can be no
  // earlier.
  auto before = now_utc();
  auto p = load_custom_system_prompt();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(p->content, "");
  EXPECT_GE(p->updated_at, before);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(names().empty());
}

TEST_F(StorageTest, AcceptedFormsReadAlike) {
  const char* entry = R"("id": "a", "title": "t", "messages": [{"role": "user", "content": "x"}],
                         "created_at": "2026-03-01T10:00:00+01:00", "updated_at": "2026-03-01T09:00:00.000Z")";
  const std::string texts[] = {
      std::string(R"({"version": 1, "conversations": [{)") + entry + "}]}",
      std::string(" \r\n\t[1, [{") + entry + ", \"model\": null}]] \n",
      std::string(R"({"extra": {"deep": [1, {"x": null}]}, "conversations": [{)") + entry +
          R"(, "unknown": [1,2]}], "vers\u0069on": 1, "extra": 2})",
      R"({"version": 1, "conversations": [["a", "t", [["user", "x", false, null]], "2026-03-01T09:00:00Z",
          "2026-03-01T09:00:00Z", null]]})",
  };
  const std::string expected =
      R"({"version":1,"conversations":[{"id":"a","title":"t","messages":[{"role":"user","content":"x","hidden":false,)"
      R"("timestamp":null}],"created_at":"2026-03-01T09:00:00Z","updated_at":"2026-03-01T09:00:00Z","model":null}]})";
  for (const auto& t : texts) {
    auto m = parse_memory(t);
    // chain().back() is the innermost cause, the reader's own words.
    ASSERT_TRUE(m) << t << ": " << m.error().chain().back();
    EXPECT_EQ(json::dump(to_json(*m)), expected) << t;
  }
  // Array form with an empty conversation list.
  auto empty = parse_memory("[1, []]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->conversations.empty());
}

// 128 levels load and 129 do not; the fast reader agrees with the general reader there,
// though it meets the limit with the outer levels already spent.
TEST_F(StorageTest, FastReaderAgreesWithTheRecordReaderAtTheNestingLimit) {
  // `depth` counts every level of the file, the root included: five levels down to a
  // message, one down to a root member.
  for (int depth = 118; depth <= 135; ++depth) {
    // Builds n nested empty arrays, n levels deep.
    auto deep = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
    for (const std::string& text :
         {R"({"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [{"role": "u", "content": "c", "x": )" +
              deep(depth - 5) + R"(}], "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z"}]})",
          R"({"junk": )" + deep(depth - 1) + R"(, "version": 1, "conversations": []})"}) {
      // store_parse_options carries the store's parse settings, including the nesting limit. This
      // general reader parses the tree first and then reads the records from it.
      auto doc = json::parse(text, store_parse_options());
      bool general = doc && read_local_memory(*doc, doc->root).has_value();
      EXPECT_EQ(general, depth <= 128) << "depth " << depth;
      // The fast reader must accept or refuse exactly where the general reader does, on both sides
      // of 128.
      EXPECT_EQ(parse_memory(text).has_value(), general) << "depth " << depth;
    }
  }
}

// The item-by-item reader walks the file's structure itself: on every cut and every
// changed byte of a store file it must take exactly what the general reader takes, and
// read it alike.
TEST_F(StorageTest, FastReaderAgreesWithTheRecordReaderOnDamagedFiles) {
  // Mixes both record forms, escapes including a surrogate pair, a number with an exponent, and
  // unknown values of several shapes, so that damage anywhere meets a different part of the
  // grammar.
  const std::string base =
      R"({"extra": {"a": [1, -2.5e1, true, null, "x\"]}"], "a": {}}, "version": 3, "conversations": [)"
      R"({"id": "c\u00e9", "title": "t\\\/", "messages": [["user", "x\ud83d\ude00", false, null]],)"
      R"( "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z", "k": [[{}]]}, )"
      R"(["d", "", [], "2026-03-01T09:00:00Z", "2026-03-01T09:00:00Z", "m"]]})";
  // The general reader's result as compact text, or nullopt where it refuses.
  auto general = [](const std::string& text) -> std::optional<std::string> {
    auto doc = json::parse(text, store_parse_options());
    if (!doc) return std::nullopt;
    auto m = read_local_memory(*doc, doc->root);
    if (!m) return std::nullopt;
    return json::dump(to_json(*m));
  };
  ASSERT_TRUE(general(base));
  std::vector<std::string> texts;
  // Builds every prefix of base and, at each position, the text with one of 12 structural
  // characters either put in place of the byte or inserted before it. That is base.size() + 1 cuts
  // plus 24 changes per position.
  for (std::size_t k = 0; k <= base.size(); ++k) {
    texts.push_back(base.substr(0, k));
    for (char c : std::string("{}[],:\" \\0e-")) {
      // At k == size there is no byte to replace, but the full text was already added as the last
      // prefix.
      if (k == base.size()) break;
      std::string t = base;
      t[k] = c;
      texts.push_back(t);
      texts.push_back(base.substr(0, k) + c + base.substr(k));
    }
  }
  int taken = 0;
  for (const auto& t : texts) {
    auto want = general(t);
    auto got = parse_memory(t);
    // The two readers must make the same decision. Only on acceptance are their records compared.
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (!got) continue;
    ++taken;
    EXPECT_EQ(json::dump(to_json(*got)), *want) << t;
  }
  EXPECT_GT(taken, 100);  // the damage left many files readable
}

// A memory file that must be refused: a label, the file's bytes, and the top message expected.
struct BadFile {
  const char* what;
  std::string text;
  const char* message;
};

// Two messages appear. The "leggere" message is for bytes that are not valid UTF-8. The
// "analizzare" message is for text that is not a well-formed store, including empty or
// white-space-only text, a byte-order mark, a repeated known key, a fractional version, a wrong
// array length and nesting past 128.
std::vector<BadFile> bad_memory_files() {
  const std::string conv = R"({"id": "a", "title": "t", "messages": [], "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z"})";
  const char* parse = "Impossibile analizzare il file di memoria";
  const char* read = "Impossibile leggere il file di memoria";
  return {
      {"empty", "", parse},
      {"white space only", " \n\t\r\n", parse},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1, \"conversations\": []}", parse},
      {"invalid UTF-8", "{\"version\": 1, \"conversations\": [], \"x\": \"\xC3\x28\"}", read},
      {"lone byte", "\xFF", read},
      {"null", "null", parse},
      {"trailing text", "{\"version\": 1, \"conversations\": []} x", parse},
      {"two values", "{\"version\": 1, \"conversations\": []}{}", parse},
      {"cut short", "{\"version\": 1, \"conversations\": [" + conv, parse},
      {"repeated key", "{\"version\": 1, \"conversations\": [], \"version\": 1}", parse},
      {"repeated list", "{\"version\": 1, \"conversations\": [], \"conversations\": []}", parse},
      {"missing list", "{\"version\": 1}", parse},
      {"missing version", "{\"conversations\": []}", parse},
      {"negative version", "{\"version\": -1, \"conversations\": []}", parse},
      {"version beyond 32 bits", "{\"version\": 4294967296, \"conversations\": []}", parse},
      {"fractional version", "{\"version\": 1.0, \"conversations\": []}", parse},
      {"array form too short", "[1]", parse},
      {"array form too long", "[1, [], 3]", parse},
      {"list not a list", "{\"version\": 1, \"conversations\": {}}", parse},
      {"trailing comma", "{\"version\": 1, \"conversations\": [" + conv + ",]}", parse},
      {"entry without created_at",
       R"({"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [], "updated_at": "2026-03-01T09:00:00Z"}]})",
       parse},
      {"entry with a date without offset",
       R"({"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [], "created_at": "2026-03-01T09:00:00", "updated_at": "2026-03-01T09:00:00Z"}]})",
       parse},
      {"entry with a repeated key",
       R"({"version": 1, "conversations": [{"id": "a", "id": "b", "title": "t", "messages": [], "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z"}]})",
       parse},
      {"entry array of five",
       R"({"version": 1, "conversations": [["a", "t", [], "2026-03-01T09:00:00Z", "2026-03-01T09:00:00Z"]]})", parse},
      {"message flag as text",
       R"({"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [{"role": "user", "content": "x", "hidden": "no"}], "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z"}]})",
       parse},
      {"nesting beyond the limit",
       "{\"version\": 1, \"conversations\": [], \"x\": " + std::string(200, '[') + std::string(200, ']') + "}", parse},
  };
}

// Every operation that reads the store must refuse a bad file with the same message and keep the
// cause in its chain. The file must stay as it was and no temporary file may be left, so add,
// update and delete never replace an unreadable store.
TEST_F(StorageTest, UnreadableMemoryIsReportedAndNeverOverwritten) {
  for (const auto& bad : bad_memory_files()) {
    write(dir / "memory.json", bad.text);
    auto expect_refused = [&](const Error& e, const char* op) {
      EXPECT_EQ(e.message(), bad.message) << bad.what << " / " << op;
      EXPECT_GE(e.chain().size(), 2u) << bad.what;  // the cause stays in the chain
    };
    auto l = load_memory();
    ASSERT_FALSE(l) << bad.what;
    expect_refused(l.error(), "load");
    auto a = add_conversation("t", {}, std::nullopt);
    ASSERT_FALSE(a) << bad.what;
    expect_refused(a.error(), "add");
    auto u = update_conversation("a", {});
    ASSERT_FALSE(u) << bad.what;
    expect_refused(u.error(), "update");
    auto d = delete_conversation("a");
    ASSERT_FALSE(d) << bad.what;
    expect_refused(d.error(), "delete");
    EXPECT_EQ(read(dir / "memory.json"), bad.text) << bad.what;
    EXPECT_EQ(names(), std::vector<std::string>{"memory.json"}) << bad.what;
  }
  // Clearing replaces whatever is there.
  ASSERT_TRUE(clear_all_conversations());
  // Clearing does not read the file, so it succeeds over any of the bad files.
  EXPECT_EQ(read(dir / "memory.json"), "{\n  \"version\": 1,\n  \"conversations\": []\n}");
}

// Where a serde-style reader names a fault found once it took text[0, index).
std::string position(const std::string& text, std::size_t index) {
  std::size_t line = 1, start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start = k + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start);
}

// Turns any result into its Error or nullopt, so commands with different result types fit one
// std::function.
template <class R>
std::optional<Error> error_of(const R& r) {
  if (r) return std::nullopt;
  return r.error();
}

// A store and the places of its text a fault may lie in: '@' stands for the faulty string.
struct StoreUnderTest {
  const char* file;
  const char* parse;
  // Label and template pairs. Each template holds one '@' where the faulty string goes.
  std::vector<std::pair<const char*, std::string>> places;
  // Label and run pairs, one for each operation that reads the store.
  std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> commands;
};

std::vector<StoreUnderTest> stores_with_unknown_fields() {
  const std::string dates = R"("created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z")";
  const std::string message = R"({"role": "user", "content": "x")";
  const std::string conv = R"({"id": "a", "title": "t", "messages": [)" + message + "}], " + dates;
  // Wraps one conversation's members in a root with version 1; the caller leaves the closing brace
  // of the conversation to this helper.
  auto memory = [&](const std::string& conversation) {
    return R"({"version": 1, "conversations": [)" + conversation + "}]}";
  };
  const std::string event = R"({"id": "e", "title": "t", "start": "2026-03-01T09:00:00Z", )" + dates;
  auto calendar = [&](const std::string& e) { return R"({"version": 1, "events": [)" + e + "}]}"; };
  const std::string prompt = R"("enabled": true, "content": "c", "updated_at": "2026-03-01T09:00:00Z")";
  // The event used by add and update, with an id and a start given as text.
  const CalendarEventInput in{"e", "t", std::nullopt, "2026-03-01T09:00:00Z", std::nullopt, std::nullopt};
  return {
      {"memory.json",
       "Impossibile analizzare il file di memoria",
       {
           {"a known field", memory(R"({"id": "a", "title": @, "messages": [], )" + dates)},
           {"a member of the root", R"({"version": 1, "x": @, "conversations": [)" + conv + "}]}"},
           {"a key of the root", R"({"version": 1, @: 1, "conversations": []})"},
           {"a member of a conversation", memory(conv + R"(, "x": @)")},
           {"a member of a message",
            memory(R"({"id": "a", "title": "t", "messages": [)" + message + R"(, "x": @}], )" + dates)},
           {"deep in a member's value",
            memory(R"({"id": "a", "title": "t", "messages": [)" + message + R"(, "x": [1, {"y": [true, @]}]}], )" +
                   dates)},
           {"a key in a member's value", memory(conv + R"(, "x": {"y": {@: null}})")},
       },
       {
           {"load", [] { return error_of(load_memory()); }},
           {"add", [] { return error_of(add_conversation("t", {}, std::nullopt)); }},
           {"update", [] { return error_of(update_conversation("a", {})); }},
           {"delete", [] { return error_of(delete_conversation("a")); }},
       }},
      {"calendar.json",
       "Impossibile analizzare il file del calendario",
       {
           {"a known field", calendar(R"({"id": "e", "title": @, "start": "2026-03-01T09:00:00Z", )" + dates)},
           {"a member of the root", R"({"x": @, "version": 1, "events": [)" + event + "}]}"},
           {"a member of an event", calendar(event + R"(, "x": @)")},
           {"deep in a member's value", calendar(event + R"(, "x": [[{"y": @}]])")},
           {"a key in a member's value", calendar(event + R"(, "x": {@: 1})")},
       },
       {
           {"load", [] { return error_of(load_calendar_data()); }},
           {"add", [in] { return error_of(add_calendar_event(in)); }},
           {"update", [in] { return error_of(update_calendar_event(in)); }},
           {"delete", [] { return error_of(delete_calendar_event("e")); }},
           {"export", [] { return error_of(export_calendar_to_ics()); }},
       }},
      {"system_prompt.json",
       "Impossibile analizzare il file del system prompt",
       {
           {"a known field", R"({"enabled": true, "content": @, "updated_at": "2026-03-01T09:00:00Z"})"},
           {"a member of the root", "{" + prompt + R"(, "x": @})"},
           {"deep in a member's value", R"({"x": {"y": [@]}, )" + prompt + "}"},
           {"a key in a member's value", "{" + prompt + R"(, "x": {@: 1}})"},
       },
       {
           {"load", [] { return error_of(load_custom_system_prompt()); }},
       }},
  };
}

// A fault inside a string is one wherever the string lies: in a field the store does not
// know, or anywhere inside such a field's value, it is refused as in a known field, in the
// same words, and nothing is written.
TEST_F(StorageTest, StringFaultsAreRefusedAtEveryDepth) {
  // The message the reader gives for a raw byte below 0x20 inside a string.
  const char* control = "control character (\\u0000-\\u001F) found while parsing a string";
  struct Fault {
    const char* what;
    std::string value;
    std::size_t taken;  // the bytes of `value` taken when the reader names the fault
    const char* words;
  } faults[] = {
      {"raw tab", "\"a\tb\"", 3, control},
      {"raw line break", "\"a\nb\"", 3, control},
      {"raw control character", "\"a\x01" "b\"", 3, control},
      {"raw carriage return", "\"\r\"", 2, control},
      {"escaped apostrophe", "\"it\\'s\"", 5, "invalid escape"},
      {"escaped letter", "\"\\q\"", 3, "invalid escape"},
      {"short \\u escape", "\"\\u12\"", 6, "invalid escape"},
      {"\\u escape that is not hex", "\"\\u12g4\"", 6, "invalid escape"},
      {"surrogate before a short \\u escape", "\"\\ud800\\u12\"", 12, "invalid escape"},
  };
  // Every store, fault position and fault is tried with every command.
  for (const auto& store : stores_with_unknown_fields()) {
    for (const auto& [place, tmpl] : store.places) {
      for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(store.file) + ", " + fault.what + " in " + place);
        const std::size_t at = tmpl.find('@');
        const std::string text = tmpl.substr(0, at) + fault.value + tmpl.substr(at + 1);
        // The expected cause is the reader's words plus the line and column of the byte where it
        // stops.
        const std::string cause = fault.words + position(text, at + fault.taken);
        write(dir / store.file, text);
        for (const auto& [op, run] : store.commands) {
          auto e = run();
          // Each command reads the file first, so each must give the store's parse message with
          // this exact cause.
          ASSERT_TRUE(e) << op;
          EXPECT_EQ(e->message(), store.parse) << op;
          EXPECT_EQ(e->cause(), cause) << op;
        }
        // Nothing is written: the file is unchanged and is the only name in the folder.
        EXPECT_EQ(read(dir / store.file), text);
        EXPECT_EQ(names(), std::vector<std::string>{store.file});
      }
    }
    // Removed so that the next store's checks of names() find only that store's file.
    std::filesystem::remove(dir / store.file);
  }
}

// ...and a field it does not know that is sound JSON, of any shape, is read past: the
// known fields are read as they stand and the next save drops it.
TEST_F(StorageTest, UnknownFieldsOfAnyShapeAreReadPast) {
  // A string of over 140 000 bytes with escapes in its middle.
  const std::string long_text = "\"" + std::string(70000, 'x') + "\\n\\u00e8" + std::string(70000, 'y') + "\"";
  // Lone and mismatched surrogate escapes are accepted here: only an escape that is itself
  // malformed is refused.
  const std::string strings[] = {
      R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", R"("\ud800")", R"("x\udc00")", R"("\ud800\u0041")",
      R"("\uDBFF\uDFFF\u0000\u001f")", "\"\x7f perché € \xF0\x9F\x98\x80\"", "\"\"", long_text,
  };
  const std::string others[] = {
      R"({"": [1, -0.5e-3, 1E+2, 0, -0, true, false, null, {}, [], ""], "k\u0000": "\u001F"})",
      "[[[[]]], {\"a\": {\"b\": {}}}]", "-12.5e+7", "null",
  };
  for (const auto& store : stores_with_unknown_fields()) {
    for (const auto& [place, tmpl] : store.places) {
      const std::string where = place;
      if (where == "a known field") continue;
      // Places marked as keys can only take strings.
      const bool key = where.find("key") != std::string::npos;
      std::vector<std::string> values(std::begin(strings), std::end(strings));
      if (!key) values.insert(values.end(), std::begin(others), std::end(others));
      for (const auto& value : values) {
        SCOPED_TRACE(std::string(store.file) + ", " + value.substr(0, 40) + " in " + where);
        const std::size_t at = tmpl.find('@');
        write(dir / store.file, tmpl.substr(0, at) + value + tmpl.substr(at + 1));
        const std::string file = store.file;
        if (file == "memory.json") {
          auto m = load_memory();
          ASSERT_TRUE(m) << m.error().cause();
          // The template for a key of the root has an empty conversation list.
          ASSERT_EQ(m->conversations.size(), where == "a key of the root" ? 0u : 1u);
          // Adding rewrites the file from the records, so the unknown field is gone and the file
          // is exactly the pretty dump of what loads.
          ASSERT_TRUE(add_conversation("n", {}, std::nullopt));
          m = load_memory();
          ASSERT_TRUE(m);
          EXPECT_EQ(read(dir / store.file), json::dump_pretty(to_json(*m), 2));
          if (where == "a key of the root") continue;
          EXPECT_EQ(m->conversations[0].id, "a");
          ASSERT_EQ(m->conversations[0].messages.size(), 1u);
          EXPECT_EQ(m->conversations[0].messages[0].content, "x");
        } else if (file == "calendar.json") {
          auto c = load_calendar_data();
          ASSERT_TRUE(c) << c.error().cause();
          ASSERT_EQ(c->events.size(), 1u);
          EXPECT_EQ(c->events[0].id, "e");
          // Deleting the one event writes the empty calendar at version 1, the template's version.
          ASSERT_TRUE(delete_calendar_event("e"));
          EXPECT_EQ(read(dir / store.file), "{\n  \"version\": 1,\n  \"events\": []\n}");
        } else {
          auto p = load_custom_system_prompt();
          ASSERT_TRUE(p) << p.error().cause();
          EXPECT_EQ(p->content, "c");
        }
      }
    }
  }
}

// A number no double holds, in a field no record knows, is passed over unread, as any
// other unknown value is: the store loads, and a conversation is saved after it. In the
// one numeric field, the version, it is refused as any other wrong version is.
TEST_F(StorageTest, NumbersPastTheDoubleRangeInUnknownFieldsAreReadPast) {
  // Each number is past what a double holds. "1" with 310 zeros followed by "e-1" is 10^309, above
  // the largest double. "0." with 330 zeros followed by "1" is 10^-331, below the smallest one.
  const std::string numbers[] = {
      "1e400", "-1e400", "1" + std::string(310, '0') + "e-1", "1" + std::string(400, '0'), "1e99999999999999999999",
      "0." + std::string(330, '0') + "1", "-1e-400",
  };
  for (const auto& store : stores_with_unknown_fields()) {
    for (const auto& [place, tmpl] : store.places) {
      const std::string where = place;
      // Numbers are not strings, so places marked as keys are left out.
      if (where == "a known field" || where.find("key") != std::string::npos) continue;
      for (const auto& number : numbers) {
        SCOPED_TRACE(std::string(store.file) + ", " + number.substr(0, 20) + " in " + where);
        const std::size_t at = tmpl.find('@');
        write(dir / store.file, tmpl.substr(0, at) + number + tmpl.substr(at + 1));
        const std::string file = store.file;
        if (file == "memory.json") {
          auto m = load_memory();
          ASSERT_TRUE(m) << m.error().cause();
          // The number is read past, so the conversation around it still loads.
          ASSERT_EQ(m->conversations.size(), 1u);
          ASSERT_TRUE(add_conversation("n", {}, std::nullopt));
          m = load_memory();
          ASSERT_TRUE(m);
          ASSERT_EQ(m->conversations.size(), 2u);
          EXPECT_EQ(m->conversations[0].id, "a");
          EXPECT_EQ(read(dir / store.file), json::dump_pretty(to_json(*m), 2));
        } else if (file == "calendar.json") {
          auto c = load_calendar_data();
          ASSERT_TRUE(c) << c.error().cause();
          ASSERT_EQ(c->events.size(), 1u);
          EXPECT_EQ(c->events[0].id, "e");
        } else {
          auto p = load_custom_system_prompt();
          ASSERT_TRUE(p) << p.error().cause();
          EXPECT_EQ(p->content, "c");
        }
      }
    }
  }
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.substr(0, 20));
    // In the version field the same numbers are refused, and adding leaves the file untouched.
    const std::string text = R"({"version": )" + number + R"(, "conversations": []})";
    write(dir / "memory.json", text);
    EXPECT_EQ(load_memory().error().message(), "Impossibile analizzare il file di memoria");
    EXPECT_EQ(add_conversation("n", {}, std::nullopt).error().message(), "Impossibile analizzare il file di memoria");
    EXPECT_EQ(read(dir / "memory.json"), text);
    write(dir / "calendar.json", R"({"version": )" + number + R"(, "events": []})");
    EXPECT_EQ(load_calendar_data().error().message(), "Impossibile analizzare il file del calendario");
  }
}

// An event without created_at and updated_at is refused by every calendar operation, export
// included.
TEST_F(StorageTest, UnreadableCalendarAndPromptAreReportedAndKept) {
  const std::string bad_calendar = R"({"version": 1, "events": [{"id": "e", "title": "t", "start": "2026-03-01T09:00:00Z"}]})";
  write(dir / "calendar.json", bad_calendar);
  const CalendarEventInput in{"e", "t", std::nullopt, "2026-03-01T09:00:00Z", std::nullopt, std::nullopt};
  const char* parse = "Impossibile analizzare il file del calendario";
  EXPECT_EQ(load_calendar_data().error().message(), parse);
  EXPECT_EQ(add_calendar_event(in).error().message(), parse);
  EXPECT_EQ(update_calendar_event(in).error().message(), parse);
  EXPECT_EQ(delete_calendar_event("e").error().message(), parse);
  EXPECT_EQ(export_calendar_to_ics().error().message(), parse);
  // The input's dates are checked before the file is read.
  CalendarEventInput bad_date = in;
  bad_date.start = "domani";
  // The start date is checked before the file is read, so the input's own message comes first.
  EXPECT_EQ(add_calendar_event(bad_date).error().message(), "Data non valida: input contains invalid characters");
  // None of the refused operations wrote the calendar or created the ICS file.
  EXPECT_EQ(read(dir / "calendar.json"), bad_calendar);
  EXPECT_FALSE(std::filesystem::exists(dir / "calendar.ics"));
  // Clearing does not read the file, so it replaces the unreadable calendar.
  ASSERT_TRUE(clear_calendar_events());
  EXPECT_TRUE(load_calendar_data());

  // A byte-order mark is a parse failure. A cut multi-byte sequence inside a string, on the next
  // file, is a read failure.
  write(dir / "calendar.json", "\xEF\xBB\xBF{\"version\": 1, \"events\": []}");
  EXPECT_EQ(load_calendar_data().error().message(), parse);
  write(dir / "calendar.json", "{\"version\": 1, \"events\": [], \"t\": \"\xE2\x82\"}");
  EXPECT_EQ(load_calendar_data().error().message(), "Impossibile leggere il file del calendario");

  const std::string no_flag = R"({"content": "x", "updated_at": "2026-03-01T09:00:00Z"})";
  write(dir / "system_prompt.json", no_flag);
  EXPECT_EQ(load_custom_system_prompt().error().message(), "Impossibile analizzare il file del system prompt");
  EXPECT_EQ(read(dir / "system_prompt.json"), no_flag);
  // The array form of the prompt is accepted, and its +01:00 date is stored in UTC.
  write(dir / "system_prompt.json", R"([true, "x", "2026-03-01T10:00:00+01:00"])");
  auto p = load_custom_system_prompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(format_rfc3339(p->updated_at), "2026-03-01T09:00:00Z");
  // An empty prompt file is refused, not read as the default; saving then replaces it.
  write(dir / "system_prompt.json", "");
  EXPECT_EQ(load_custom_system_prompt().error().message(), "Impossibile analizzare il file del system prompt");
  ASSERT_TRUE(save_custom_system_prompt({false, "", at("2026-03-01T09:00:00Z")}));
  EXPECT_TRUE(load_custom_system_prompt());
}

TEST_F(StorageTest, FolderAndFileInTheWayOfTheStore) {
  // A file where the folder's parent should be: the folder cannot be created (ENOTDIR).
  write(root / "plain", "x");
  ::setenv("XDG_DATA_HOME", (root / "plain" / "data").c_str(), 1);
  // Every operation, including get_data_dir, gives this one message when the folder cannot be
  // created.
  const char* no_folder = "Impossibile creare la directory dati di Corvane";
  EXPECT_EQ(get_data_dir().error().message(), no_folder);
  EXPECT_EQ(load_memory().error().message(), no_folder);
  EXPECT_EQ(save_memory(LocalMemory{}).error().message(), no_folder);
  EXPECT_EQ(load_custom_system_prompt().error().message(), no_folder);
  EXPECT_EQ(export_calendar_to_ics().error().message(), no_folder);

  // "Corvane" itself a file, or a link to a file: every store answers with the folder's
  // text, and the file is left as it is.
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  write(root / "elsewhere", "not a folder either");
  // Gives the message, or a marker on success, so an unexpected success shows in the failure
  // output. It hides the file-level error_of.
  auto error_of = [](const auto& r) { return r ? std::string("(no error)") : r.error().message(); };
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link to a file" : "file");
    // create_symlink(target, link): the data folder's path becomes a link to a plain file.
    if (link) std::filesystem::create_symlink(root / "elsewhere", dir);
    else write(dir, "not a folder");
    EXPECT_EQ(error_of(get_data_dir()), no_folder);
    EXPECT_EQ(error_of(load_memory()), no_folder);
    EXPECT_EQ(error_of(add_conversation("t", {}, std::nullopt)), no_folder);
    EXPECT_EQ(error_of(clear_all_conversations()), no_folder);
    EXPECT_EQ(error_of(load_calendar_data()), no_folder);
    EXPECT_EQ(error_of(clear_calendar_events()), no_folder);
    EXPECT_EQ(error_of(load_custom_system_prompt()), no_folder);
    EXPECT_EQ(error_of(save_custom_system_prompt({})), no_folder);
    EXPECT_EQ(error_of(export_calendar_to_ics()), no_folder);
    // The file, and the file the link names, keep their bytes.
    EXPECT_EQ(read(dir), link ? "not a folder either" : "not a folder");
    EXPECT_EQ(read(root / "elsewhere"), "not a folder either");
    // Removes the link or file at dir; the link's target stays.
    std::filesystem::remove(dir);
  }
  // A link to a folder is a folder.
  std::filesystem::create_directories(root / "real");
  std::filesystem::create_symlink(root / "real", dir);
  // A link to a folder is followed, and the store file is written inside the real folder.
  ASSERT_TRUE(add_conversation("t", {}, std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(root / "real" / "memory.json"));
  std::filesystem::remove(dir);

  // Folders where the files should be (EISDIR).
  for (const char* name : {"memory.json", "calendar.json", "system_prompt.json", "calendar.ics"}) {
    std::filesystem::create_directories(dir / name);
  }
  // Reads fail with the "leggere" message when the path is a folder. Clears and saves do not read,
  // so they fail only when writing, with the "salvare" message.
  EXPECT_EQ(load_memory().error().message(), "Impossibile leggere il file di memoria");
  EXPECT_EQ(add_conversation("t", {}, std::nullopt).error().message(), "Impossibile leggere il file di memoria");
  EXPECT_EQ(clear_all_conversations().error().message(), "Impossibile salvare il file di memoria");
  EXPECT_EQ(load_calendar_data().error().message(), "Impossibile leggere il file del calendario");
  EXPECT_EQ(clear_calendar_events().error().message(), "Impossibile salvare il file del calendario");
  EXPECT_EQ(load_custom_system_prompt().error().message(), "Impossibile leggere il file del system prompt");
  EXPECT_EQ(save_custom_system_prompt({}).error().message(), "Impossibile salvare il file del system prompt");
  // With calendar.json gone, export reads the empty default calendar and reaches the write of
  // calendar.ics, which is a folder.
  std::filesystem::remove(dir / "calendar.json");
  EXPECT_EQ(export_calendar_to_ics().error().message(), "Impossibile scrivere il file ICS");
  // The failed saves left the folders in place.
  for (const char* name : {"memory.json", "system_prompt.json", "calendar.ics"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / name)) << name;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar.ics", "memory.json", "system_prompt.json"}));
}

TEST_F(StorageTest, DataFolderFollowsTheEnvironmentOnEveryCall) {
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // XDG_DATA_HOME that is not absolute is ignored, as the XDG base directory rules say, and
  // $HOME/.local/share is used instead.
  EXPECT_EQ(*get_data_dir(), root / "home" / ".local" / "share" / "Corvane");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*get_data_dir(), root / "home" / ".local" / "share" / "Corvane");
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  EXPECT_EQ(*get_data_dir(), dir);

  // The folder removed while running: recreated by the next operation.
  ASSERT_TRUE(add_conversation("t", {}, std::nullopt));
  // The folder is removed between calls; the next load recreates it and reads the default store.
  std::filesystem::remove_all(dir);
  auto m = load_memory();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->conversations.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// A save that fails part way must leave the previous file whole, leave no temporary file, and not
// disturb other files. A later successful save must keep the file's permissions.
TEST_F(StorageTest, FailedSaveKeepsThePreviousFileWhole) {
  ASSERT_TRUE(save_memory(sample_memory()));
  const std::string before = read(dir / "memory.json");
  ::chmod((dir / "memory.json").c_str(), 0640);

  LocalMemory big = sample_memory();
  // One MiB of content, well past the 64 KiB limit set below.
  big.conversations[0].messages[0].content = std::string(1 << 20, 'x');
  // A file-size limit makes the write fail part way, as a full disk would.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = save_memory(big);
  // Limit and handler are restored before any ASSERT, since a failing ASSERT returns at once and
  // would leave them in place.
  auto ics = export_calendar_to_ics();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Impossibile salvare il file di memoria");
  EXPECT_TRUE(ics);  // small enough to fit
  EXPECT_EQ(read(dir / "memory.json"), before);
  // Only the two real files remain; the failed save's temporary file is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar.ics", "memory.json"}));

  // A successful save keeps the permissions the user set.
  ASSERT_TRUE(save_memory(big));
  struct stat st;
  ASSERT_EQ(::stat((dir / "memory.json").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar.ics", "memory.json"}));
}

// What the store keeps between commands is used again only for the very file it came from,
// with the very bytes: the digest of a save's pieces is that of the whole file.
TEST_F(StorageTest, AKeptCopyMatchesOnlyItsOwnFileAndBytes) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "riga " + std::to_string(i * 7919 % 1000) + " caffè\n";
  // Pieces of 1, 7, 31, 32, 33 and 4096 bytes, none of which divides the text evenly, must all
  // give the digest of the whole text.
  for (std::size_t piece : {1u, 7u, 31u, 32u, 33u, 4096u}) {
    ContentHash h;
    for (std::size_t at = 0; at < text.size(); at += piece) h.add(std::string_view(text).substr(at, piece));
    EXPECT_EQ(h.value(), content_hash(text)) << piece;
  }
  std::string other = text;
  // One flipped bit in the middle changes the digest.
  other[text.size() / 2] ^= 1;
  EXPECT_NE(content_hash(other), content_hash(text));
  // Texts one byte apart in length differ as well.
  EXPECT_NE(content_hash(text.substr(0, 40)), content_hash(text.substr(0, 39)));

  const auto path = dir / "memory.json";
  write(path, text);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // file_still is true only when the path, its stamp and the digest of its bytes all match.
  const FileStamp stamp = file_stamp(st);
  EXPECT_TRUE(file_still(path, stamp, content_hash(text)));
  // The same file and times with other bytes, as a rewrite in place within one clock tick.
  EXPECT_FALSE(file_still(path, stamp, content_hash(other)));
  FileStamp moved = stamp;
  // The same file with its modification time one nanosecond later.
  moved.mtime_ns += 1;
  EXPECT_FALSE(file_still(path, moved, content_hash(text)));
  // Another path, which does not exist, with the same stamp and digest.
  EXPECT_FALSE(file_still(dir / "altro.json", stamp, content_hash(text)));
}

TEST_F(StorageTest, OnlyAMissingFileReadsAsTheDefault) {
  // A link that loops cannot be looked at: a read failure, so adding cannot replace it
  // with a memory of one conversation.
  std::filesystem::create_directories(dir);
  // A relative link named memory.json that points at itself, so every lookup through it loops.
  std::filesystem::create_symlink("memory.json", dir / "memory.json");
  EXPECT_EQ(load_memory().error().message(), "Impossibile leggere il file di memoria");
  EXPECT_EQ(add_conversation("t", {}, std::nullopt).error().message(), "Impossibile leggere il file di memoria");
  // The refused add left the link in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "memory.json"));

  // A FIFO of that name is refused at once instead of blocking the caller.
  ASSERT_EQ(::mkfifo((dir / "calendar.json").c_str(), 0600), 0);
  // FIFO stands for a named pipe. Opening it for reading could wait for a writer that never comes,
  // so the store refuses it at once.
  EXPECT_EQ(load_calendar_data().error().message(), "Impossibile leggere il file del calendario");
}

// A save through a link writes into the file the link names, and keeps the link as it is.
TEST_F(StorageTest, SavingThroughALinkReplacesTheFileItNames) {
  write(root / "elsewhere" / "memoria.json", "{\"version\": 1, \"conversations\": []}");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(root / "elsewhere" / "memoria.json", dir / "memory.json");
  ASSERT_TRUE(add_conversation("t", {}, std::nullopt));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "memory.json"));
  EXPECT_EQ(load_memory()->conversations.size(), 1u);
  EXPECT_NE(read(root / "elsewhere" / "memoria.json").find("\"title\": \"t\""), std::string::npos);
  // No temporary file is left beside the link.
  EXPECT_EQ(names(), std::vector<std::string>{"memory.json"});
  // The target's folder also holds only its one file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "elsewhere"), {}), 1);
}

}  // namespace
}  // namespace corvane::local_storage
