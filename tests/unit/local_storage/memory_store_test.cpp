/*
 * Tests the conversation operations of the memory store in the fixture's private data folder.
 * add_conversation, update_conversation and delete_conversation each read memory.json, change the
 * records and write the whole file back, and load_memory reads what they left. The tests check
 * which entry an id picks, what a rewrite keeps and drops, and the store version.
 */
#include <regex>

#include "local_storage/memory_store.hpp"
#include "storage_fixture.hpp"

namespace corvane::local_storage {
namespace {

using test::StorageTest;

// Two entries share the id "dup". The first has a +02:00 date and an unknown key, and the third
// has an explicit null model. This shows which duplicate an update touches and what a rewrite
// normalises.
const char* const kTwoStored = R"({"version": 7, "conversations": [
  {"id": "dup", "title": "primo", "messages": [], "created_at": "2026-03-01T10:00:00+02:00",
   "updated_at": "2026-03-01T08:00:00Z", "model": "m1", "colour": "blue"},
  {"id": "other", "title": "secondo", "messages": [], "created_at": "2026-03-01T08:00:00Z",
   "updated_at": "2026-03-01T08:00:00Z"},
  {"id": "dup", "title": "terzo", "messages": [], "created_at": "2026-03-01T08:00:00Z",
   "updated_at": "2026-03-01T08:00:00Z", "model": null}]})";

// With no file, add creates one at version 1. The id must match the version-4 UUID layout: hex
// groups of 8-4-4-4-12, with a "4" and one of 8, 9, a, b in fixed places.
TEST_F(StorageTest, AddingCreatesTheFileWithAFreshIdentifier) {
  auto id = add_conversation("Ciao", {{"user", "ciao", false, std::nullopt}}, std::nullopt);
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  auto m = load_memory();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 1u);
  ASSERT_EQ(m->conversations.size(), 1u);
  const auto& c = m->conversations[0];
  EXPECT_EQ(c.id, *id);
  // A new entry gets one timestamp for both dates.
  EXPECT_EQ(c.created_at, c.updated_at);
  EXPECT_EQ(c.model, std::nullopt);
  EXPECT_EQ(c.messages[0].timestamp, std::nullopt);
  // An absent model is written as an explicit null, with one key per line, not left out.
  EXPECT_NE(read(dir / "memory.json").find("\"model\": null\n"), std::string::npos);
  // An empty title and an empty message list are accepted, and each add draws a new id.
  auto second = add_conversation("", {}, "llama3");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *id);
}

TEST_F(StorageTest, UpdateAndDeleteWorkOnStoredOrderAndKeepTheRest) {
  write(dir / "memory.json", kTwoStored);
  const std::string original = read(dir / "memory.json");

  // Ids are compared exactly: "DUP" does not find "dup", and an empty id finds nothing. The error
  // message appends the id as given.
  for (const char* unknown : {"DUP", "nessuno", ""}) {
    EXPECT_EQ(update_conversation(unknown, {}).error().message(), std::string("Conversazione non trovata: ") + unknown);
    EXPECT_EQ(delete_conversation(unknown).error().message(), std::string("Conversazione non trovata: ") + unknown);
  }
  // A failed update or delete writes nothing, so the file stays byte for byte as written.
  EXPECT_EQ(read(dir / "memory.json"), original);

  // The first of two equal ids is updated; only messages and updated_at change.
  ASSERT_TRUE(update_conversation("dup", {{"robot", "nuovo", true, "10:00"}}));
  auto m = load_memory();
  ASSERT_TRUE(m);
  // A rewrite keeps the stored version; only a missing file starts at 1.
  EXPECT_EQ(m->version, 7u);
  ASSERT_EQ(m->conversations.size(), 3u);
  const auto& first = m->conversations[0];
  EXPECT_EQ(first.title, "primo");
  EXPECT_EQ(first.model, "m1");
  // created_at is not changed, but the rewrite stores it in UTC form.
  EXPECT_EQ(format_rfc3339(first.created_at), "2026-03-01T08:00:00Z");
  EXPECT_GT(first.updated_at, first.created_at);
  ASSERT_EQ(first.messages.size(), 1u);
  EXPECT_EQ(first.messages[0].role, "robot");
  EXPECT_TRUE(m->conversations[2].messages.empty());
  const std::string text = read(dir / "memory.json");
  // The rewrite is made from the records, so the unknown key "colour" is gone.
  EXPECT_EQ(text.find("colour"), std::string::npos);  // unknown keys are dropped
  EXPECT_NE(text.find("\"created_at\": \"2026-03-01T08:00:00Z\""), std::string::npos);

  // Deleting removes every conversation with that id.
  ASSERT_TRUE(delete_conversation("dup"));
  m = load_memory();
  ASSERT_EQ(m->conversations.size(), 1u);
  EXPECT_EQ(m->conversations[0].id, "other");
  EXPECT_EQ(m->version, 7u);
  // Adding to an existing store also keeps its version.
  ASSERT_TRUE(add_conversation("x", {}, std::nullopt));
  EXPECT_EQ(load_memory()->version, 7u);
}

}  // namespace
}  // namespace corvane::local_storage
