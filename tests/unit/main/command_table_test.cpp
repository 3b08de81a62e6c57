/*
 * These tests pin down the app's command table: which commands it registers and with what mode,
 * state use and lane; that names are unique and matched byte for byte; how JSON arguments are
 * decoded and what error text a refused argument produces; what the shell commands answer; and
 * that a pending body keeps the shared state alive. Most tests go through one table built once per
 * process and through call(), which blocks until the answer callback fires, so sync and async
 * commands are checked the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "main/app_commands.hpp"

using namespace corvane;
using namespace corvane::commands;

namespace {

// A function-local static is built on first use and shared by every test that calls this, so all
// those tests see one table and one app state.
const CommandTable& command_table() {
  static const CommandTable table = make_command_table(make_app_state());
  return table;
}

// Runs one call and waits for its answer (async bodies answer on their own thread).
Answer call(const std::string& name, const std::string& args_json) {
  // If the text does not parse, the expectation reports the offending JSON in the failure message.
  auto doc = json::parse(args_json);
  EXPECT_TRUE(doc.has_value()) << args_json;
  // The mutex, condition variable and result live on this frame and the callback captures them by
  // reference, so this function must not return before the callback has run; the wait below
  // guarantees that.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> out;
  // The callback may run inside invoke or later on another thread, so it stores and notifies under
  // the lock.
  command_table().invoke(name, *doc, [&](Answer a) {
    std::lock_guard<std::mutex> g(m);
    out = std::move(a);
    cv.notify_all();
  });
  std::unique_lock<std::mutex> g(m);
  // The predicate covers both an answer that arrived before waiting began (a body that answered
  // inside invoke) and spurious wakeups.
  cv.wait(g, [&] { return out.has_value(); });
  return *out;
}

// True only for a failed answer whose message carries the decoder's prefix, so a body that fails
// for other reasons, such as an unreachable server, is not counted as an argument error.
bool is_argument_error(const Answer& a) { return !a && a.error().starts_with("invalid args `"); }

}  // namespace

// Every command of the app's table and how it runs, so a failure names the command that changed.
TEST(CommandTable, HoldsEachCommandWithItsModeStateAndLane) {
  // Lane defaults to Caller, so only the store rows below need to spell it out.
  struct Row {
    std::string name;
    Mode mode;
    bool takes_state;
    Lane lane = Lane::Caller;
  };
  const Row rows[] = {
      // The version, the profile and the updates.
      {.name = "get_app_version", .mode = Mode::Sync, .takes_state = false},
      {.name = "get_user_profile", .mode = Mode::Sync, .takes_state = false},
      {.name = "check_for_updates", .mode = Mode::Async, .takes_state = false},
      {.name = "download_and_install_update", .mode = Mode::Async, .takes_state = false},
      // The chat and the model list.
      {.name = "chat", .mode = Mode::Async, .takes_state = true},
      // Dropping superseded chats is ordered with the calls around it, so it runs in the call.
      {.name = "cancel_chat", .mode = Mode::Sync, .takes_state = false},
      {.name = "get_timestamp_cmd", .mode = Mode::Sync, .takes_state = false},
      {.name = "list_models", .mode = Mode::Async, .takes_state = true},
      // The backends.
      {.name = "connect_nodara", .mode = Mode::Async, .takes_state = true},
      {.name = "check_backend_health", .mode = Mode::Async, .takes_state = true},
      {.name = "get_nodara_nodes", .mode = Mode::Async, .takes_state = true},
      {.name = "connect_to_server", .mode = Mode::Async, .takes_state = true},
      {.name = "scan_network", .mode = Mode::Async, .takes_state = false},
      {.name = "scan_services", .mode = Mode::Async, .takes_state = false},
      {.name = "set_backend_config", .mode = Mode::Async, .takes_state = true},
      {.name = "get_backend_config", .mode = Mode::Async, .takes_state = true},
      {.name = "auto_configure", .mode = Mode::Async, .takes_state = true},
      // The agent loop.
      {.name = "get_tools_description", .mode = Mode::Async, .takes_state = true},
      {.name = "parse_tool_calls", .mode = Mode::Async, .takes_state = true},
      {.name = "check_tool_dangerous", .mode = Mode::Async, .takes_state = true},
      {.name = "set_allow_dangerous", .mode = Mode::Async, .takes_state = true},
      {.name = "file_write_target", .mode = Mode::Async, .takes_state = false},
      {.name = "execute_tool", .mode = Mode::Async, .takes_state = true},
      // The stores: one at a time, in call order, on the ordered worker.
      {.name = "add_calendar_event", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "add_conversation_to_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "clear_all_conversations", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "clear_calendar_events", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "delete_calendar_event", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "delete_conversation_from_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "export_calendar_to_ics", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "get_conversation_from_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "get_data_directory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "list_conversations_in_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "load_calendar_events", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "load_custom_system_prompt", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "load_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "save_custom_system_prompt", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "save_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "update_calendar_event", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      {.name = "update_conversation_in_memory", .mode = Mode::Sync, .takes_state = false, .lane = Lane::Ordered},
      // The documents.
      {.name = "read_file", .mode = Mode::Async, .takes_state = false},
      // SQL Server.
      {.name = "sql_connect", .mode = Mode::Async, .takes_state = true},
      {.name = "sql_describe_table", .mode = Mode::Async, .takes_state = true},
      {.name = "sql_disconnect", .mode = Mode::Async, .takes_state = true},
      {.name = "sql_list_tables", .mode = Mode::Async, .takes_state = true},
      {.name = "sql_query", .mode = Mode::Async, .takes_state = true},
  };
  // Enums are turned into text so a mismatch prints readable names; any lane other than Ordered
  // prints as "caller".
  const auto mode_name = [](Mode m) { return m == Mode::Sync ? "sync" : "async"; };
  const auto lane_name = [](Lane l) { return l == Lane::Ordered ? "ordered" : "caller"; };
  std::map<std::string, const Row*> wanted;
  // emplace reports false for a key already present, so a name listed twice in rows fails here;
  // wanted points into rows, which outlives both loops.
  for (const auto& r : rows) EXPECT_TRUE(wanted.emplace(r.name, &r).second) << "listed twice: " << r.name;

  std::set<std::string> found;
  for (const auto* d : command_table().all()) {
    // found catches a name that all() yields more than once.
    EXPECT_TRUE(found.insert(d->name).second) << "registered twice: " << d->name;
    auto it = wanted.find(d->name);
    // A registered command with no row fails and is skipped, since there is nothing to compare it
    // with.
    if (it == wanted.end()) {
      ADD_FAILURE() << "a command not in the list: " << d->name;
      continue;
    }
    const Row& want = *it->second;
    EXPECT_STREQ(mode_name(d->mode), mode_name(want.mode)) << d->name;
    EXPECT_EQ(d->takes_state, want.takes_state) << d->name << ": takes_state";
    EXPECT_STREQ(lane_name(d->lane), lane_name(want.lane)) << d->name;
    // Checked on the registration itself, independent of the row: a command that takes the state
    // must be async.
    if (d->takes_state) {
      EXPECT_EQ(d->mode, Mode::Async) << d->name << ": only async commands take the state";
    }
  }
  // The reverse check: together with the loop above, the registered names and the listed names
  // must be the same set.
  for (const auto& r : rows) EXPECT_TRUE(found.contains(r.name)) << "a listed command the table lacks: " << r.name;
}

TEST(CommandTable, RefusesASecondCommandUnderOneName) {
  CommandTable t;
  // Builds a decoder that ignores its ArgReader and returns a body answering with the given text,
  // so the answer shows which registration ran.
  auto body = [](const char* text) {
    return [text](ArgReader&) -> Body { return [text]() -> Result<json::Json> { return json::Json(text); }; };
  };
  t.add({"ping", Mode::Sync, false, body("first")});
  // Any name the table holds, also one the app's table registers, and byte for byte only.
  EXPECT_THROW(t.add({"ping", Mode::Async, true, body("second")}), std::logic_error);
  // A trailing space makes a distinct name, so this registration is accepted and the table holds
  // two entries.
  EXPECT_NO_THROW(t.add({"ping ", Mode::Sync, false, body("other")}));
  EXPECT_EQ(t.all().size(), 2u);
  auto doc = json::parse("{}");
  std::optional<Answer> got;
  // The callback has no synchronisation; the check right after requires a sync body on a plain
  // table to answer before invoke returns.
  t.invoke("ping", *doc, [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(got && got->has_value());
  // Getting "first" shows that the refused second add left the original registration untouched.
  EXPECT_EQ(**got, json::Json("first"));

  // A fresh app table with its own state, separate from the shared one, so the refused add cannot
  // disturb other tests.
  CommandTable app = make_command_table(make_app_state());
  EXPECT_THROW(app.add({"chat", Mode::Sync, false, body("again")}), std::logic_error);
}

TEST(CommandTable, NamesMatchExactly) {
  // Each variant differs from a real name only by case, surrounding whitespace, an extra
  // underscore or a newline; each must fail with the unknown-command message echoing the name
  // exactly as sent.
  for (const char* wrong : {"Chat", "chat ", "chat_", " chat", "CHAT", "get_app_version\n"}) {
    auto a = call(wrong, "{}");
    ASSERT_FALSE(a.has_value()) << wrong;
    EXPECT_EQ(a.error(), std::string("Comando sconosciuto: ") + wrong);
  }
  // The exact name still answers, with the version as a JSON string.
  EXPECT_EQ(*call("get_app_version", "{}"), json::Json("0.0.16"));
}

TEST(CommandTable, ArgumentDecodingAsTable) {
  // Error texts follow the shape "invalid args `key` for command `name`: reason"; the cases show
  // that records such as Message and ToolCall may come as a positional array of exact length or as
  // an object, that unknown object fields are ignored, and that a duplicate field is refused.
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: the arguments are accepted (the body may still fail)
  } cases[] = {
      // Missing required keys name the key and the command.
      {"check_tool_dangerous", R"({"tool_name":"x"})",
       "invalid args `toolName` for command `check_tool_dangerous`: command check_tool_dangerous missing required key "
       "toolName"},
      {"download_and_install_update", R"({"url":"a"})",
       "invalid args `version` for command `download_and_install_update`: command download_and_install_update missing "
       "required key version"},
      // Null and other types for a required text.
      {"read_file", R"({"path":null})", "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {"read_file", R"({"path":7})", "invalid args `path` for command `read_file`: invalid type: integer `7`, expected a string"},
      {"set_allow_dangerous", R"({"allow":"true"})",
       "invalid args `allow` for command `set_allow_dangerous`: invalid type: string \"true\", expected a boolean"},
      {"set_allow_dangerous", R"({"allow":null})",
       "invalid args `allow` for command `set_allow_dangerous`: invalid type: null, expected a boolean"},
      // Optional texts: missing or null is none; another type is refused.
      {"sql_connect", R"({"server":"s","database":"d","authMethod":"sql"})", nullptr},
      {"sql_connect", R"({"server":"s","database":"d","authMethod":"sql","username":null,"trustServerCertificate":null})", nullptr},
      {"sql_connect", R"({"server":"s","database":"d","authMethod":"sql","username":5})",
       "invalid args `username` for command `sql_connect`: invalid type: integer `5`, expected a string"},
      {"sql_connect", R"({"server":"s","database":"d","authMethod":"sql","trustServerCertificate":"yes"})",
       "invalid args `trustServerCertificate` for command `sql_connect`: invalid type: string \"yes\", expected a boolean"},
      // The first bad argument in table order decides.
      {"sql_connect", R"({"authMethod":1,"database":2})",
       "invalid args `server` for command `sql_connect`: command sql_connect missing required key server"},
      {"sql_connect", R"({"server":"s","authMethod":1,"database":2})",
       "invalid args `database` for command `sql_connect`: invalid type: integer `2`, expected a string"},
      {"sql_describe_table", R"({"connectionId":3,"schema":1})",
       "invalid args `connectionId` for command `sql_describe_table`: invalid type: integer `3`, expected a string"},
      // A page-sent "state" is ignored; so are other unknown keys and any object for commands without arguments.
      {"get_user_profile", R"({"state":{"x":1},"foo":2})", nullptr},
      {"check_tool_dangerous", R"({"toolName":"x","state":"evil"})", nullptr},
      // Records: messages lists and tool calls.
      {"chat", R"({"model":"m","messages":[["user","hi",false,null]]})", nullptr},
      {"chat", R"({"model":"m","messages":[{"role":"user","content":"hi","extra":1}]})", nullptr},
      {"chat", R"({"model":"m","messages":[["user","hi"]]})",
       "invalid args `messages` for command `chat`: invalid length 2, expected struct Message with 4 elements"},
      {"chat", R"({"model":"m","messages":[["user","hi",false,null,1]]})",
       "invalid args `messages` for command `chat`: invalid length 5, expected fewer elements in array"},
      {"chat", R"({"model":"m","messages":[{"role":"user","content":"hi","hidden":null}]})",
       "invalid args `messages` for command `chat`: invalid type: null, expected a boolean"},
      {"chat", R"({"model":"m","messages":[{"role":"user","content":3}]})",
       "invalid args `messages` for command `chat`: invalid type: integer `3`, expected a string"},
      {"chat", R"({"model":"m","messages":[{"content":"x"}]})",
       "invalid args `messages` for command `chat`: missing field `role`"},
      {"chat", R"({"model":"m","messages":{"role":"user"}})",
       "invalid args `messages` for command `chat`: invalid type: map, expected a sequence"},
      {"chat", R"({"model":"m","messages":["hi"]})",
       "invalid args `messages` for command `chat`: invalid type: string \"hi\", expected struct Message"},
      {"add_conversation_to_memory", R"({"title":"t","messages":[1]})",
       "invalid args `messages` for command `add_conversation_to_memory`: invalid type: integer `1`, expected struct MemoryMessage"},
      {"execute_tool", R"({"toolCall":{"parameters":{},"raw_text":"x"}})",
       "invalid args `toolCall` for command `execute_tool`: missing field `tool_name`"},
      {"execute_tool", R"({"toolCall":{"tool_name":"x"}})",
       "invalid args `toolCall` for command `execute_tool`: missing field `parameters`"},
      {"execute_tool", R"({"toolCall":{"tool_name":"x","parameters":{},"tool_name":"y","raw_text":""}})",
       "invalid args `toolCall` for command `execute_tool`: duplicate field `tool_name`"},
      {"execute_tool", R"({"toolCall":{"tool_name":"x","parameters":[],"raw_text":""}})",
       "invalid args `toolCall` for command `execute_tool`: invalid type: sequence, expected a map"},
      {"execute_tool", R"({"toolCall":["x",{},"raw"]})", nullptr},
      {"execute_tool", R"({"toolCall":["x",{}]})",
       "invalid args `toolCall` for command `execute_tool`: invalid length 2, expected struct ToolCall with 3 elements"},
      {"execute_tool", R"({"toolCall":{"tool_name":"x","parameters":{},"raw_text":"","more":1}})", nullptr},
  };
  // Error cases must match the message exactly; accepted cases only require that any failure is
  // not a decoding one, since bodies such as sql_connect may still fail at run time.
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(a.has_value()) << c.command << " " << c.args;
      EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args;
    } else {
      // On success the streamed error part is empty, because a.error() is only read for a failed
      // answer.
      EXPECT_FALSE(is_argument_error(a)) << c.command << " " << c.args << ": " << (a ? "" : a.error());
    }
  }
}

// An array as arguments is treated like an object with no keys, so read_file reports its first
// required key as missing.
TEST(CommandTable, ArgumentsThatAreNotAnObjectCountAsMissing) {
  auto a = call("read_file", "[1,2]");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "invalid args `path` for command `read_file`: command read_file missing required key path");
  // get_app_version reads no keys, so even null arguments are accepted.
  EXPECT_TRUE(call("get_app_version", "null").has_value());
}

TEST(CommandTable, ShellCommandsAnswer) {
  // The dump is compared as text, so the exact serialisation of the status object is fixed.
  EXPECT_EQ(json::dump(*call("check_for_updates", "{}")), R"({"status":"unsupported"})");
  auto u = call("download_and_install_update", R"({"url":"https://x","version":"1.0.0"})");
  ASSERT_FALSE(u.has_value());
  // The download is refused outright on this platform, whatever URL and version are given.
  EXPECT_EQ(u.error(), "Gli aggiornamenti automatici sono disponibili solo su Windows");
  auto p = call("get_user_profile", "{}");
  ASSERT_TRUE(p.has_value());
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the test fixes both the set of profile keys and
  // their order.
  for (auto it = p->begin(); it != p->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "display_name", "primary_language"}));
}

// The table's handles own the state: a body still waiting for its lock keeps the state
// alive after the table and every other owner are gone.
TEST(CommandTable, ARunningBodyKeepsTheStateAlive) {
  AppStatePtr state = make_app_state();
  // The weak pointer observes the state's lifetime without extending it.
  std::weak_ptr<AppState> weak = state;
  auto table = std::make_unique<CommandTable>(make_command_table(state));
  auto& agent = state->agent;
  // Holding the agent's lock keeps the get_tools_description body from finishing, so it is still
  // pending when the owners are dropped.
  auto held = agent.lock();
  std::promise<Answer> answered;
  json::Doc doc;
  doc.root = json::Json::object();
  // The callback fulfils a promise because the body answers later, on another thread, once the
  // lock is free.
  table->invoke("get_tools_description", doc, [&](Answer a) { answered.set_value(std::move(a)); });
  table.reset();
  // After both resets the only owners left are the pending body and whatever the table's handles
  // passed to it.
  state.reset();
  // The state must still be alive here, which shows the waiting body holds its own reference.
  EXPECT_FALSE(weak.expired());
  // Releasing the lock lets the body run; get() then blocks until its answer arrives.
  held.unlock();
  Answer a = answered.get_future().get();
  ASSERT_TRUE(a.has_value()) << a.error();
  // The tools description is a string and must mention the web_search tool.
  EXPECT_NE(a->get<std::string>().find("web_search"), std::string::npos);
}
