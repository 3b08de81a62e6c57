/*
 * Tests of AgentSystem's tool executor: the one-shot permission gate in front of dangerous tools,
 * the JSON shape of results, the 1 MiB cut on long outputs and error messages, the mapping of each
 * registered name to its own body, and the reader that turns JSON into a ToolCall. Tests build a
 * fresh agent with make_agent, set allow_dangerous directly, and call execute_tool with a ToolCall
 * built by call. play replays a scripted list of grant, withdraw and run steps against one agent
 * and checks each run's outcome. Tests that start a shell point HOME at an empty temporary
 * directory and restore it through a destructor on the way out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "agent/agent_system.hpp"
#include "../temp_dir.hpp"

namespace corvane::agent {
namespace {

// Each call starts from a default SqlConnectionManager and a newly made active connection, so no
// SQL connection is open; the sql_* cases rely on that to get the no-active-connection message.
AgentSystem make_agent() {
  return AgentSystem::with_shared_state(mcp_sql::SqlConnectionManager{}, mcp_sql::make_active_sql_connection());
}

// params is JSON text parsed into the parameters; the default "{}" gives every body an empty
// object. The third field, the raw text, is always "{}" here and no test below looks at it.
tools::ToolCall call(std::string tool, const char* params = "{}") {
  return tools::ToolCall{std::move(tool), json::Json::parse(params), "{}"};
}

using corvane::testing::TempDir;

// Content "x" is one byte: a successful run only shows that the write got past the gate.
std::string write_call(const std::string& path) {
  return json::dump(json::Json{{"path", path}, {"content", "x"}});
}

// One step of the page's loop: grant/withdraw, or a run with what it must answer.
struct Step {
  // Grant and Withdraw only set allow_dangerous; Run executes tool with params and checks the
  // result against success and error.
  enum Kind { Grant, Withdraw, Run } kind;
  std::string tool;
  std::string params;
  // error is compared only when success is false, so successful steps and Grant/Withdraw steps
  // leave it empty.
  bool success = false;
  std::string error;
};

// name and the step index label every failure, so a broken scenario points to its step.
void play(const std::vector<Step>& steps, const char* name) {
  AgentSystem agent = make_agent();
  TempDir home;  // the login shell's start-up files stay out
  const char* h = ::getenv("HOME");
  std::string saved = h ? h : "";
  ::setenv("HOME", home.path("").c_str(), 1);
  struct Restore {
    std::string v;
    ~Restore() { ::setenv("HOME", v.c_str(), 1); }
  } restore{saved};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (s.kind == Step::Grant || s.kind == Step::Withdraw) {
      // The flag is a plain bool; the gate spends a grant by setting it back to false, which the
      // later steps of each scenario observe.
      agent.allow_dangerous = s.kind == Step::Grant;
      continue;
    }
    auto r = agent.execute_tool(call(s.tool, s.params.c_str()));
    // A false value here means execute_tool failed the command itself, as for an unknown tool; a
    // tool that refuses or fails still yields a value whose success is false.
    ASSERT_TRUE(r) << name << " step " << k;
    EXPECT_EQ(r->success, s.success) << name << " step " << k << ": " << r->error.value_or("");
    if (!s.success) {
      EXPECT_EQ(r->error, s.error) << name << " step " << k;
    }
  }
}

// Taken together, the scenarios show that the first run of a gated tool spends the grant whether
// it succeeds, fails or lacks a parameter, while runs of other tools leave it open.
TEST(ToolGate, OneGrantLetsExactlyOneDangerousRunThrough) {
  TempDir dir;
  const std::string w = write_call(dir.path("a.txt"));
  const std::string refused = "Tool pericoloso: conferma richiesta";
  // With no grant at all, the very first write is refused.
  play({{Step::Run, "file_write", w, false, refused}}, "closed at start");
  play({{Step::Grant}, {Step::Run, "file_write", w, true}, {Step::Run, "file_write", w, false, refused}},
       "grant, write, write");
  // map_open succeeds and file_read fails, yet neither touches the grant; the first shell_execute
  // spends it, so the second is refused.
  play({{Step::Grant},
        {Step::Run, "map_open", R"({"location":"Roma"})", true},
        {Step::Run, "file_read", "{}", false, "Parametro 'path' mancante"},
        {Step::Run, "shell_execute", R"({"command":"true"})", true},
        {Step::Run, "shell_execute", R"({"command":"true"})", false, refused}},
       "harmless runs leave the grant open");
  // The gate is passed before the body checks its parameters, so a call that fails on a missing
  // 'command' has already used up the grant.
  play({{Step::Grant},
        {Step::Run, "shell_execute", "{}", false, "Parametro 'command' mancante"},
        {Step::Run, "shell_execute", R"({"command":"true"})", false, refused}},
       "a missing parameter consumes the grant");
  // The error text is the exit note followed by the command's output, which is empty for "exit 3".
  play({{Step::Grant},
        {Step::Run, "shell_execute", R"({"command":"exit 3"})", false, "Comando fallito (exit 3): "},
        {Step::Run, "file_write", w, false, refused}},
       "a failed run consumes the grant");
  play({{Step::Grant}, {Step::Withdraw}, {Step::Run, "file_write", w, false, refused}}, "withdrawn");
  // Opening a link is asked for like the other two: the address can carry data out.
  const std::string leak = R"({"url":"http://127.0.0.1:9/leak?d=segreto"})";
  // A url that is the number 5 fails the body's check, but the grant is already spent, so the
  // following shell_execute is refused.
  play({{Step::Run, "browser_open", leak, false, refused},
        {Step::Grant},
        {Step::Run, "browser_open", leak, true},
        {Step::Run, "browser_open", leak, false, refused},
        {Step::Grant},
        {Step::Run, "browser_open", R"({"url":5})", false, "Parametro 'url' mancante"},
        {Step::Run, "shell_execute", R"({"command":"true"})", false, refused}},
       "browser_open takes the grant too");
  // A connection reaches a server the model names, with a user name and database it
  // wrote: the user confirms it like a link.
  const std::string connect = R"({"server":"127.0.0.1","database":"d","auth_method":"sql",)"
                              R"("username":"API_KEY=segreto","password":"p"})";
  // The second full connect is refused and opens nothing, so sql_list_tables, which runs with the
  // flag closed and is not refused, finds no active connection.
  play({{Step::Run, "sql_connect", connect, false, refused},
        {Step::Grant},
        {Step::Run, "sql_connect", R"({"server":"127.0.0.1"})", false, "Parametro 'database' mancante"},
        {Step::Run, "sql_connect", connect, false, refused},
        {Step::Run, "sql_list_tables", "{}", false,
         "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect."}},
       "sql_connect takes the grant too");
}

TEST(ToolGate, UnknownToolFailsTheCommandAndLeavesTheGrant) {
  AgentSystem agent = make_agent();
  agent.allow_dangerous = true;
  for (const char* name : {"Shell_execute", "shell_execute ", "", "nessuno"}) {
    auto r = agent.execute_tool(call(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "Tool non trovato");
  }
  EXPECT_TRUE(agent.allow_dangerous);
  // A refused call (permission closed) leaves it closed.
  agent.allow_dangerous = false;
  // A refusal is still a result, not a failed call, and it does not reopen the flag.
  auto r = agent.execute_tool(call("shell_execute", R"({"command":"true"})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(agent.allow_dangerous);
}

// to_json writes the keys in the order success, output, error, tool_name; error is null on success
// and output is an empty string on failure.
TEST(ToolExecutor, ResultShapes) {
  AgentSystem agent = make_agent();
  agent.allow_dangerous = true;
  auto ok = agent.execute_tool(call("browser_open", R"({"url":"x"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(json::dump(to_json(*ok)), R"({"success":true,"output":"URL: x","error":null,"tool_name":"browser_open"})");
  // The first browser_open spent the grant; without granting again, the second call would be
  // refused before reaching its url check.
  agent.allow_dangerous = true;
  auto bad = agent.execute_tool(call("browser_open", R"({"url":5})"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(json::dump(to_json(*bad)),
            R"({"success":false,"output":"","error":"Parametro 'url' mancante","tool_name":"browser_open"})");
}

// What the page shows and hands back to the model of one tool's text is at most 1 MiB,
// cut on a character boundary with the shell tool's note; a failure's message too.
TEST(ToolExecutor, LongTextsAreCutWithANote) {
  TempDir dir;
  // Cases: 1 MiB stays whole; 2 MiB keeps its first MiB plus the note; a two-byte character at
  // bytes mib-1 and mib crosses the bound and is dropped; one at mib-2 and mib-1 ends on the bound
  // and is kept. The note is added after the kept text.
  const std::size_t mib = std::size_t{1} << 20;
  const std::string note = "\n[output troncato: superato il limite di 1 MiB]\n";
  struct Case {
    const char* what;
    std::string content;
    std::string output;
  } cases[] = {
      {"exactly 1 MiB", std::string(mib, 'a'), std::string(mib, 'a')},
      {"2 MiB", std::string(2 * mib, 'b'), std::string(mib, 'b') + note},
      {"a character across the bound", std::string(mib - 1, 'c') + "\xC3\xA8" + "dd", std::string(mib - 1, 'c') + note},
      {"a character that ends on it", std::string(mib - 2, 'd') + "\xC3\xA8" + "e", std::string(mib - 2, 'd') + "\xC3\xA8" + note},
  };
  AgentSystem agent = make_agent();
  TempDir home;  // the login shell's start-up files stay out
  const char* h = ::getenv("HOME");
  const std::string saved = h ? h : "";
  ::setenv("HOME", home.path("").c_str(), 1);
  struct Restore {
    std::string v;
    ~Restore() { ::setenv("HOME", v.c_str(), 1); }
  } restore{saved};
  const std::string path = dir.path("testo.txt");
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.content;
    // Half on each stream, each within the shell tool's own bound: the executor's cut
    // is the only one.
    const std::size_t half = c.content.size() / 2;
    // head writes the first half to stdout, and tail from byte half+1 writes the rest to stderr.
    // For 2 MiB that is 1 MiB on each stream, and the expected output is the whole file, stdout's
    // part first.
    const std::string command =
        "head -c " + std::to_string(half) + " '" + path + "'; tail -c +" + std::to_string(half + 1) + " '" + path + "' >&2";
    // Each shell run spends the grant, so it is given again for every case.
    agent.allow_dangerous = true;
    auto r = agent.execute_tool(call("shell_execute", json::dump(json::Json{{"command", command}}).c_str()));
    ASSERT_TRUE(r) << c.what;
    ASSERT_TRUE(r->success) << c.what << ": " << r->error.value_or("");
    EXPECT_EQ(r->output.size(), c.output.size()) << c.what;
    // EXPECT_TRUE on == keeps a failure from printing megabytes of text, which EXPECT_EQ would.
    EXPECT_TRUE(r->output == c.output) << c.what;
  }
  // file_read shows a long file's head within the bound itself, with its own note.
  std::ofstream(path, std::ios::binary) << std::string(3 * mib, 'f');
  auto r = agent.execute_tool(call("file_read", json::dump(json::Json{{"path", path}}).c_str()));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->success);
  const std::string file_note = "\n[file troncato: superato il limite di 1 MiB]\n";
  // file_read keeps mib minus its note's length in bytes, so text and note together are exactly 1
  // MiB, and the executor has nothing left to cut.
  EXPECT_TRUE(r->output == std::string(mib - file_note.size(), 'f') + file_note);
  const std::string long_path = "/" + std::string(3 * mib, 'p');
  r = agent.execute_tool(call("file_read", json::dump(json::Json{{"path", long_path}}).c_str()));
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->success);
  const std::string prefix = "Impossibile leggere file: ";
  // A failure message gets the same cut: prefix plus the path is cut to mib bytes in total, then
  // the executor's note follows.
  EXPECT_TRUE(r->error == prefix + long_path.substr(0, mib - prefix.size()) + note);
}

// The registry is made of every module's rows: each name must reach a body, and its own.
// With no parameters every body fails on its first check or runs a harmless default, so
// the first answer tells the bodies apart.
TEST(ToolExecutor, EveryRegisteredToolReachesItsOwnBody) {
  // Entries marked "ok: " are tools that succeed with no parameters; the rest are the first error
  // each body gives. Only a prefix is fixed because the outputs go on with text that depends on
  // the machine.
  const std::map<std::string, std::string> first_answer = {
      {"shell_execute", "Parametro 'command' mancante"},
      {"file_read", "Parametro 'path' mancante"},
      {"file_write", "Parametro 'path' mancante"},
      {"file_list", "Parametro 'path' mancante"},
      {"process_list", "ok: PID: "},
      {"system_info", "ok: Sistema: "},
      {"browser_open", "Parametro 'url' mancante"},
      {"web_search", "Parametro 'query' mancante"},
      {"map_open", "Parametro 'location' mancante"},
      {"youtube_search", "Parametro 'query' mancante"},
      {"text_translate", "Parametro 'text' mancante o vuoto"},
      {"document_summarize", "Parametro 'path' mancante"},
      {"excel_improve", "Parametro 'path' mancante"},
      {"word_improve", "Parametro 'path' mancante"},
      {"sql_connect", "Parametro 'server' mancante"},
      {"sql_query", "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect."},
      {"sql_list_tables",
       "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect."},
      {"sql_describe_table",
       "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect."},
      {"sql_disconnect", "Nessuna connessione SQL attiva da chiudere"},
  };
  AgentSystem agent = make_agent();
  std::set<std::string> registered;
  // Iterating the agent's own registry finds every registered name, including ones this map does
  // not know.
  for (const auto& [name, row] : agent.tools) {
    registered.insert(name);
    ASSERT_TRUE(row.body) << name;
    // Granting before each call lets gated tools reach their body instead of stopping at the
    // refusal.
    agent.allow_dangerous = true;
    auto r = agent.execute_tool(call(name));
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->tool_name, name);
    // Prefixing successes with "ok: " keeps an output from passing for an error that begins the
    // same way.
    const std::string answer = r->success ? "ok: " + r->output : r->error.value_or("");
    auto expected = first_answer.find(name);
    ASSERT_NE(expected, first_answer.end()) << name;
    EXPECT_EQ(answer.substr(0, expected->second.size()), expected->second) << name;
  }
  std::set<std::string> listed;
  for (const auto& [name, answer] : first_answer) listed.insert(name);
  EXPECT_EQ(registered, listed);
}

// The reader of the execute_tool argument.
TEST(ToolCallReader, ObjectAndArrayForms) {
  // The object form takes its three fields by name and ignores extra ones; the array form takes
  // exactly three values by position; the messages name the failing field, type or length.
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"tool_name":"a","parameters":{"k":[1,{"x":null}]},"raw_text":"r"})", nullptr},
      {R"({"tool_name":"a","parameters":{},"raw_text":"r","extra":1})", nullptr},
      {R"(["a",{},"r"])", nullptr},
      {R"({})", "missing field `tool_name`"},
      {R"({"raw_text":"r"})", "missing field `tool_name`"},
      {R"({"tool_name":"a","raw_text":"r"})", "missing field `parameters`"},
      {R"({"tool_name":"a","parameters":{}})", "missing field `raw_text`"},
      {R"({"tool_name":"a","tool_name":"b","parameters":{},"raw_text":"r"})", "duplicate field `tool_name`"},
      {R"({"tool_name":1,"parameters":{},"raw_text":"r"})", "invalid type: integer `1`, expected a string"},
      {R"({"tool_name":"a","parameters":[],"raw_text":"r"})", "invalid type: sequence, expected a map"},
      {R"(["a",{}])", "invalid length 2, expected struct ToolCall with 3 elements"},
      {R"(["a",{},"r","x"])", "invalid length 4, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct ToolCall"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    // read_tool_call reads a node of a parsed document, here its root.
    auto r = tools::read_tool_call(*doc, doc->root);
    if (!c.error) {
      // Unlike execute_tool's errors, this error is a plain string, so it is streamed and compared
      // directly.
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::agent
