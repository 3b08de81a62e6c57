// The load_memory answer: written in one pass from the records, byte for byte the text of
// the record's tree.
#include <gtest/gtest.h>

#include "local_storage/records.hpp"
#include "local_storage/storage_commands.hpp"
#include "storage_fixture.hpp"

namespace corvane::local_storage {
namespace {

// Builds an entry whose title is derived from its id, so that entries built with different ids
// also differ in title.
ConversationEntry conversation(std::string id, std::vector<MemoryMessage> messages, std::optional<std::string> model,
                               UtcTime created, UtcTime updated) {
  ConversationEntry c;
  c.id = std::move(id);
  // Reads c.id, not the parameter: by this line the parameter has already been moved into c.id.
  c.title = "Titolo " + c.id;
  c.messages = std::move(messages);
  c.model = std::move(model);
  c.created_at = created;
  c.updated_at = updated;
  return c;
}

// to_json_text writes the memory straight to text in one pass. Its output must equal json::dump of
// the tree that to_json builds, for an empty store, for extreme version and date values, for texts
// needing every kind of escape, for bytes that are not UTF-8, and for many entries.
TEST(MemoryAnswer, OnePassTextIsTheTextOfTheTree) {
  const std::string awkward = "\"virgolette\" \\ barra /\n\r\t\b\f \x01\x1f\x7f perché € \xF0\x9D\x84\x9E \xE2\x80\xA8";
  // Escapes make it six times its size: more than the reserve foresees.
  const std::string controls(5000, '\x02');
  struct Case {
    const char* what;
    LocalMemory memory;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", LocalMemory{}});
  {
    LocalMemory m;
    // The largest value a u32 holds; save_memory refuses 4294967296 as the version.
    m.version = 4294967295u;
    m.conversations.push_back(conversation("a", {}, std::nullopt, {0, 0}, {-1, 999'999'999}));
    cases.push_back({"no messages, extreme version and dates", std::move(m)});
  }
  {
    LocalMemory m;
    m.version = 0;
    // The third message uses awkward as its timestamp and the 5000-byte controls string as its
    // content. Each control byte grows into an escape, so one field outgrows what the writer
    // reserves.
    m.conversations.push_back(conversation(
        awkward,
        {{"user", awkward, true, std::nullopt}, {"assistant", "", false, "12:34"}, {"ruolo qualsiasi", controls, false, awkward}},
        awkward, {1'772'000'000, 123'456'789}, {1'772'100'000, 500'000'000}));
    // These bytes are not valid UTF-8. Both writers must turn them into the same text.
    m.conversations.push_back(conversation("b", {{"user", "ok \xff\xfe non UTF-8", false, std::nullopt}}, "llama3.1:8b",
                                           {1'772'000'000, 0}, {1'772'000'000, 10}));
    cases.push_back({"texts to escape, all optional fields both ways", std::move(m)});
  }
  {
    LocalMemory m;
    // Message length grows with i, from 0 to 299 bytes. hidden alternates with i % 2, and model is
    // absent whenever i is a multiple of 3.
    for (int i = 0; i < 300; ++i)
      m.conversations.push_back(conversation(std::to_string(i), {{"user", std::string(i, 'x'), i % 2 == 0, std::nullopt}},
                                             i % 3 ? std::optional<std::string>("m") : std::nullopt,
                                             {1'700'000'000 + i, 0}, {1'700'000'000 + i, 1'000u * i}));
    cases.push_back({"many conversations", std::move(m)});
  }
  for (auto& c : cases) {
    // The tree's text is computed first because to_json_text takes the memory by move, so c.memory
    // may be emptied after the next line.
    const std::string tree = json::dump(to_json(c.memory));
    EXPECT_EQ(to_json_text(std::move(c.memory)), tree) << c.what;
  }
}

using test::StorageTest;

TEST_F(StorageTest, LoadMemoryAnswerIsWrittenInPlace) {
  write(dir / "memory.json", R"({"conversations": [{"id": "x", "title": "t", "extra": 1,
      "messages": [{"role": "user", "content": "a\u0000b"}], "created_at": "2026-03-01T10:00:00.5+02:00",
      "updated_at": "2026-03-01T08:00:00Z"}], "version": 3})");
  const std::string expected =
      R"({"version":3,"conversations":[{"id":"x","title":"t","messages":[{"role":"user","content":"a\u0000b",)"
      R"("hidden":false,"timestamp":null}],"created_at":"2026-03-01T08:00:00.500Z","updated_at":"2026-03-01T08:00:00Z",)"
      R"("model":null}]})";
  // load_memory takes no arguments, so it is given an empty object.
  auto doc = json::parse("{}");
  commands::CommandTable table;
  register_local_storage_commands(table);
  // Starts as an error, so the assertion fails if the command never calls back.
  commands::Answer a = std::unexpected(std::string("no answer"));
  table.invoke("load_memory", *doc, [&](commands::Answer r) { a = std::move(r); });
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a), expected);
  // Inside a larger value too, as the page's envelope would hold it.
  EXPECT_EQ(json::dump(json::Json::array({1, *a, nullptr})), "[1," + expected + ",null]");
}

}  // namespace
}  // namespace corvane::local_storage
