// The storage commands through the command table: argument decoding and answers.
#include "local_storage/memory_store.hpp"
#include "local_storage/storage_commands.hpp"
#include "storage_fixture.hpp"

namespace corvane {
namespace {

using commands::Answer;
using test::StorageTest;

// Runs one command through a shared table and returns its answer. The answer starts as an error,
// so a command that never calls back reads as a failure.
Answer call(const std::string& name, const std::string& args) {
  // Built once for the whole process. Sharing it across tests works because the storage functions
  // look up XDG_DATA_HOME on every call, as DataFolderFollowsTheEnvironmentOnEveryCall shows, so
  // each fixture's folder is used.
  static const commands::CommandTable table = [] {
    commands::CommandTable t;
    local_storage::register_local_storage_commands(t);
    return t;
  }();
  auto doc = json::parse(args);
  EXPECT_TRUE(doc) << args;
  Answer out = std::unexpected(std::string("no answer"));
  table.invoke(name, *doc, [&](Answer a) { out = std::move(a); });
  return out;
}

// A decoding error reads "invalid args `<argument>` for command `<command>`: <cause>". A record
// may come as an object or as a positional array. The array must have exactly as many elements as
// the record has fields, for example 6 for CalendarEventInput and 4 for MemoryMessage. In object
// form, a missing required field, a repeated field and a wrong type are each named.
TEST_F(StorageTest, RecordArgumentsAreDecodedStrictly) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The prompt's updated_at is checked as a date while decoding ("ieri" gives the date parser's
  // message). The event's start is only checked as a string here.
  const Case cases[] = {
      {"add_calendar_event", R"({})",
       "invalid args `event` for command `add_calendar_event`: command add_calendar_event missing required key event"},
      {"add_calendar_event", R"({"event": {"start": "2026-03-01T09:00:00Z"}})",
       "invalid args `event` for command `add_calendar_event`: missing field `title`"},
      {"update_calendar_event", R"({"event": {"title": "a", "title": "b", "start": "x"}})",
       "invalid args `event` for command `update_calendar_event`: duplicate field `title`"},
      {"add_calendar_event", R"({"event": ["id", "t", null, "2026-03-01T09:00:00Z", null]})",
       "invalid args `event` for command `add_calendar_event`: invalid length 5, expected struct CalendarEventInput "
       "with 6 elements"},
      {"add_calendar_event", R"({"event": "domani"})",
       "invalid args `event` for command `add_calendar_event`: invalid type: string \"domani\", expected struct "
       "CalendarEventInput"},
      {"add_calendar_event", R"({"event": {"title": "t", "start": "2026-03-01T09:00:00Z", "end": 5}})",
       "invalid args `event` for command `add_calendar_event`: invalid type: integer `5`, expected a string"},
      {"save_custom_system_prompt", R"({"prompt": {"enabled": true, "content": "x"}})",
       "invalid args `prompt` for command `save_custom_system_prompt`: missing field `updated_at`"},
      {"save_custom_system_prompt", R"({"prompt": {"enabled": 1, "content": "x", "updated_at": "2026-03-01T09:00:00Z"}})",
       "invalid args `prompt` for command `save_custom_system_prompt`: invalid type: integer `1`, expected a boolean"},
      {"save_custom_system_prompt", R"({"prompt": [true, "x"]})",
       "invalid args `prompt` for command `save_custom_system_prompt`: invalid length 2, expected struct "
       "CustomSystemPrompt with 3 elements"},
      {"save_custom_system_prompt", R"({"prompt": {"enabled": true, "content": "x", "updated_at": "ieri"}})",
       "invalid args `prompt` for command `save_custom_system_prompt`: input contains invalid characters"},
      {"save_memory", R"({"memory": {"version": 1, "conversations": [{"id": "a"}]}})",
       "invalid args `memory` for command `save_memory`: missing field `title`"},
      {"save_memory", R"({"memory": {"version": 4294967296, "conversations": []}})",
       "invalid args `memory` for command `save_memory`: invalid value: integer `4294967296`, expected u32"},
      {"save_memory", R"({"memory": [1]})",
       "invalid args `memory` for command `save_memory`: invalid length 1, expected struct LocalMemory with 2 elements"},
      {"save_memory", R"({"memory": {"version": 1, "conversations": [["a", "t", [], "2026-03-01T09:00:00Z"]]}})",
       "invalid args `memory` for command `save_memory`: invalid length 4, expected struct ConversationEntry with 6 "
       "elements"},
      {"add_conversation_to_memory", R"({"title": "t", "messages": [["user", "x", false]]})",
       "invalid args `messages` for command `add_conversation_to_memory`: invalid length 3, expected struct "
       "MemoryMessage with 4 elements"},
      {"update_conversation_in_memory", R"({"messages": []})",
       "invalid args `id` for command `update_conversation_in_memory`: command update_conversation_in_memory missing "
       "required key id"},
      {"delete_calendar_event", R"({"id": 5})",
       "invalid args `id` for command `delete_calendar_event`: invalid type: integer `5`, expected a string"},
  };
  // ASSERT_FALSE stops the test before a.error() is read on a success.
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_FALSE(a) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // Decoding fails before any storage function runs. Those functions create the data folder on
  // use, so the folder never appears.
  EXPECT_FALSE(std::filesystem::exists(dir));  // nothing ran
}

// Each command answers in its own shape. Saves, clears and the prompt save answer null. Loads
// answer the stored records with their defaults filled in. Adds answer the new id as a string.
// Failures from the store answer its message alone, without the "invalid args" prefix.
TEST_F(StorageTest, CommandsAnswerInTheirOwnShapes) {
  auto saved = call("save_memory", R"({"memory": {"version": 2, "conversations": [{"id": "a", "title": "t",
      "messages": [{"role": "user", "content": "x"}], "created_at": "2026-03-01T10:00:00+02:00",
      "updated_at": "2026-03-01T08:00:00.000Z"}]}})");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  auto loaded = call("load_memory", "{}");
  ASSERT_TRUE(loaded);
  // The stored dates come back in UTC: the +02:00 time is shifted, and ".000" is dropped.
  EXPECT_EQ(json::dump(*loaded),
            R"({"version":2,"conversations":[{"id":"a","title":"t","messages":[{"role":"user","content":"x",)"
            R"("hidden":false,"timestamp":null}],"created_at":"2026-03-01T08:00:00Z","updated_at":"2026-03-01T08:00:00Z",)"
            R"("model":null}]})");
  auto id = call("add_conversation_to_memory", R"({"title": "t", "messages": [], "model": "m"})");
  ASSERT_TRUE(id && id->is_string());
  EXPECT_EQ(call("update_conversation_in_memory", R"({"id": "zz", "messages": []})").error(),
            "Conversazione non trovata: zz");

  auto event = call("add_calendar_event", R"({"event": {"title": "t", "start": "2026-03-01T09:00:00Z"}})");
  ASSERT_TRUE(event && event->is_string());
  auto events = call("load_calendar_events", "{}");
  ASSERT_TRUE(events && events->is_array());
  ASSERT_EQ(events->size(), 1u);
  // The loaded event's id is the string the add answered, and the omitted end comes back as null.
  EXPECT_EQ((*events)[0]["id"], *event);
  EXPECT_TRUE((*events)[0]["end"].is_null());
  auto ics = call("export_calendar_to_ics", "{}");
  ASSERT_TRUE(ics);
  // Export answers the path of calendar.ics inside the data folder.
  EXPECT_EQ(*ics, (dir / "calendar.ics").string());
  EXPECT_EQ(*call("get_data_directory", "{}"), dir.string());
  EXPECT_TRUE(call("clear_calendar_events", "{}")->is_null());
  // Deleting an event that is not there is refused with the id appended.
  EXPECT_EQ(call("delete_calendar_event", R"({"id": "x"})").error(), "Evento non trovato: x");
  // A null id passes decoding, and the update then refuses it with its own message before the
  // unusable start "x" is looked at.
  EXPECT_EQ(call("update_calendar_event", R"({"event": {"id": null, "title": "t", "start": "x"}})").error(),
            "ID evento mancante");

  auto prompt = call("load_custom_system_prompt", "{}");
  ASSERT_TRUE(prompt);
  // There is no prompt file yet, so the default is returned with enabled false.
  EXPECT_EQ(prompt->at("enabled"), false);
  EXPECT_TRUE(call("save_custom_system_prompt",
                   R"({"prompt": {"enabled": true, "content": "", "updated_at": "2026-03-01T09:00:00.000Z"}})")
                  ->is_null());
  // The saved "09:00:00.000Z" comes back without the zero fraction.
  EXPECT_EQ(json::dump(*call("load_custom_system_prompt", "{}")),
            R"({"enabled":true,"content":"","updated_at":"2026-03-01T09:00:00Z"})");
}

// XDG_DATA_HOME holds a byte that is not UTF-8. The answer is a JSON string, so that byte is
// replaced by the three bytes expected below, and "/Corvane" is still appended.
TEST_F(StorageTest, InvalidUtf8InThePathIsReplaced) {
  ::setenv("XDG_DATA_HOME", (base.string() + "/d\xFF").c_str(), 1);
  auto a = call("get_data_directory", "{}");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, base.string() + "/d\xEF\xBF\xBD/Corvane");
}

}  // namespace
}  // namespace corvane
