// What the commands and tools do with the registry and the active id before any session
// is opened (no server needed: these paths never reach the network).
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "main/app_state.hpp"
#include "main/app_commands.hpp"
#include "mcp_sql/sql_session.hpp"
#include "mcp_sql/sql_tools.hpp"

using namespace corvane;
using commands::Answer;
using json::Json;

namespace {

// Fixture pairing a fresh application state with the command table built over it, so each test
// starts with an empty registry and no active id.
struct SqlState : ::testing::Test {
  AppStatePtr state = make_app_state();
  commands::CommandTable table = make_command_table(state);

  // Dumps and reparses the arguments because invoke takes a parsed document, then blocks on the
  // promise until the command's callback hands over its answer; this works whether the callback
  // runs at once or later on another thread.
  Answer call(const std::string& cmd, const Json& args) {
    auto doc = json::parse(json::dump(args));
    std::promise<Answer> p;
    table.invoke(cmd, *doc, [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
  // A success comes back as "ok: " followed by the dumped value, so a single string comparison can
  // check either a success or an error message.
  std::string error_of(const std::string& cmd, const Json& args) {
    Answer a = call(cmd, args);
    return a ? "ok: " + json::dump(*a) : a.error();
  }
  // Reads and writes the active id under its lock; commands and tools consult this handle when no
  // id is given.
  std::optional<std::string> active() { return *state->active_sql_connection->lock(); }
  void set_active(std::optional<std::string> id) { *state->active_sql_connection->lock() = std::move(id); }
  // Registers a description directly, without dialling, so lookup and removal can be checked with
  // no server.
  void add(const std::string& id) {
    state->sql_manager.add_connection({id, "localhost", "db", "sql", "u", "p", false});
  }
  // Runs a tool body with handles taken from the agent; the tests rely on those handles sharing
  // the registry and active id that add, active and set_active reach through the state.
  std::string tool(Result<std::string> (*body)(const mcp_sql::SqlHandles&, const Json&), const Json& params) {
    auto agent = state->agent.lock();
    auto r = body({agent->sql_manager, agent->active_sql_connection}, params);
    return r ? "ok: " + *r : r.error().message();
  }
};

// Expected refusal for Windows authentication; it ends with the server and database that were
// asked for.
const std::string WINDOWS =
    "Autenticazione Windows non supportata su questo sistema operativo.\nSu Linux/macOS usa autenticazione SQL "
    "(username/password).\nServer: srv, Database: db";

TEST_F(SqlState, ConnectCommandRefusalsRegisterNothing) {
  set_active("sql_prima");
  // The lowercase word is refused even though credentials are present.
  EXPECT_EQ(error_of("sql_connect", {{"server", "srv"}, {"database", "db"}, {"authMethod", "windows"},
                                     {"username", "u"}, {"password", "p"}}),
            WINDOWS);
  // "Windows" with a capital is not the refused word here, so it goes on to the credential checks
  // and fails on the missing username.
  EXPECT_EQ(error_of("sql_connect", {{"server", "srv"}, {"database", "db"}, {"authMethod", "Windows"}}),
            "Username richiesto");
  EXPECT_EQ(error_of("sql_connect", {{"server", "srv"}, {"database", "db"}, {"authMethod", "sql"}, {"username", "u"}}),
            "Password richiesta");
  // None of the refusals registers a connection or replaces the active id set beforehand.
  EXPECT_EQ(state->sql_manager.size(), 0u);
  EXPECT_EQ(active(), "sql_prima");
}

TEST_F(SqlState, CommandsChooseTheConnection) {
  // With no active id and no connectionId, every command fails before looking anything up.
  EXPECT_EQ(error_of("sql_query", {{"query", "SELECT 1"}}), "Nessuna connessione SQL attiva");
  EXPECT_EQ(error_of("sql_list_tables", Json::object()), "Nessuna connessione SQL attiva");
  EXPECT_EQ(error_of("sql_disconnect", Json::object()), "Nessuna connessione SQL attiva");
  set_active("sql_x");
  // An active id that is not in the registry gives the not-found error rather than the no-active
  // one.
  EXPECT_EQ(error_of("sql_describe_table", {{"schema", "dbo"}, {"table", "t"}}), "Connessione non trovata");
  EXPECT_EQ(error_of("sql_query", {{"connectionId", ""}, {"query", "SELECT 1"}}), "Connessione non trovata");
  EXPECT_EQ(active(), "sql_x");  // a given id never becomes the active one

  add("sql_a");
  add("sql_b");
  set_active("sql_b");
  // Closing a named connection leaves a different active id in place, and closing it a second time
  // finds nothing.
  EXPECT_EQ(error_of("sql_disconnect", {{"connectionId", "sql_a"}}), "ok: null");
  EXPECT_EQ(active(), "sql_b");
  EXPECT_EQ(error_of("sql_disconnect", {{"connectionId", "sql_a"}}), "Connessione non trovata");
  // Without an id, disconnect closes the active connection and clears the active id, which leaves
  // the registry empty.
  EXPECT_EQ(error_of("sql_disconnect", Json::object()), "ok: null");
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(state->sql_manager.size(), 0u);
}

TEST_F(SqlState, ToolConnectParameters) {
  using mcp_sql::tool_sql_connect;
  const Json base{{"server", "srv"}, {"database", "db"}};
  // Merges the extra keys over a copy of base, so a key given in extra replaces the base value.
  auto with = [&](Json extra) {
    Json p = base;
    p.update(extra);
    return p;
  };
  EXPECT_EQ(tool(tool_sql_connect, {{"database", "db"}}), "Parametro 'server' mancante");
  EXPECT_EQ(tool(tool_sql_connect, base), "Parametro 'auth_method' mancante (usa 'windows' o 'sql')");
  // A non-string auth_method counts as missing.
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", 3}})), "Parametro 'auth_method' mancante (usa 'windows' o 'sql')");
  // The tool ignores case when it compares the method, unlike the command, so "WINDOWS" reaches
  // the refusal and "Sql" passes as SQL.
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", "WINDOWS"}})), WINDOWS);
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", ""}})), "auth_method non valido: usa 'windows' o 'sql'");
  // Any other string, including an empty one or one with a trailing space, is reported as invalid
  // rather than missing.
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", "sql "}})), "auth_method non valido: usa 'windows' o 'sql'");
  // A non-string username is treated as absent.
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", "sql"}, {"username", 5}, {"password", "p"}})),
            "Parametro 'username' richiesto per SQL auth");
  EXPECT_EQ(tool(tool_sql_connect, with({{"auth_method", "Sql"}, {"username", "u"}})),
            "Parametro 'password' richiesto per SQL auth");
  EXPECT_EQ(state->sql_manager.size(), 0u);
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(SqlState, ToolsResolveAndMoveTheActiveId) {
  using namespace mcp_sql;
  // With no connection_id and no active id, tools fail with a hint to run sql_connect.
  EXPECT_EQ(tool(tool_sql_list_tables, Json::object()),
            "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect.");
  // A given id becomes active before anything else is read or checked.
  EXPECT_EQ(tool(tool_sql_query, {{"connection_id", "sql_ignoto"}}), "Parametro 'query' mancante");
  EXPECT_EQ(active(), "sql_ignoto");
  EXPECT_EQ(tool(tool_sql_query, {{"connection_id", "sql_ignoto"}, {"query", "SELECT 1"}}),
            "Connessione 'sql_ignoto' non trovata. Esegui prima sql_connect.");
  // A non-string connection_id is ignored, so the active id set earlier is used and reported as
  // not found.
  EXPECT_EQ(tool(tool_sql_list_tables, {{"connection_id", 42}}),
            "Connessione 'sql_ignoto' non trovata. Esegui prima sql_connect.");
  // The missing schema is reported before the unknown active connection is looked up.
  EXPECT_EQ(tool(tool_sql_describe_table, {{"table", "t"}}), "Parametro 'schema' mancante");

  add("sql_a");
  add("sql_b");
  set_active("sql_b");
  // The tool reports the closed id, and closing a connection other than the active one leaves the
  // active id alone.
  EXPECT_EQ(tool(tool_sql_disconnect, {{"connection_id", "sql_a"}}), "ok: ✅ Connessione 'sql_a' chiusa correttamente.");
  EXPECT_EQ(active(), "sql_b");
  EXPECT_EQ(tool(tool_sql_disconnect, {{"connection_id", "sql_a"}}), "Connessione 'sql_a' non trovata");
  EXPECT_EQ(tool(tool_sql_disconnect, Json::object()), "ok: ✅ Connessione 'sql_b' chiusa correttamente.");
  EXPECT_EQ(active(), std::nullopt);
  // Once the active id is cleared, disconnect without an id has nothing to close.
  EXPECT_EQ(tool(tool_sql_disconnect, Json::object()), "Nessuna connessione SQL attiva da chiudere");
  EXPECT_EQ(tool(tool_sql_query, {{"query", "SELECT 1"}}),
            "Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect.");
}

TEST_F(SqlState, StoredDescriptionsAreCheckedBeforeDialling) {
  using mcp_sql::connect_with_info;
  // Stored descriptions get checks of their own: lowercase "windows" is refused, and any other
  // spelling needs a username and a password.
  mcp_sql::SqlConnection c{"sql_1", "srv", "db", "windows", "u", "p", false};
  EXPECT_EQ(connect_with_info(c).error().message(), WINDOWS);
  c.auth_method = "Windows";
  c.username.reset();
  EXPECT_EQ(connect_with_info(c).error().message(), "Username mancante per connessione SQL");
  // An empty username passes, because only its absence is refused.
  c.username = "";
  c.password.reset();
  EXPECT_EQ(connect_with_info(c).error().message(), "Password mancante per connessione SQL");
}

// Copies of the manager share one registry: an add through one is seen through the other, and a
// second add with the same id replaces the first, leaving one entry with the later server.
TEST(SqlRegistry, SharedHandlesAndCopies) {
  mcp_sql::SqlConnectionManager a;
  mcp_sql::SqlConnectionManager b = a;
  a.add_connection({"sql_1", "s", "d", "sql", "u", "p", false});
  a.add_connection({"sql_1", "s2", "d", "sql", "u", "p", true});
  ASSERT_EQ(b.size(), 1u);
  // get_connection hands back a copy, so changing it leaves the stored description as it was.
  auto copy = b.get_connection("sql_1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->server, "s2");
  copy->server = "changed";
  EXPECT_EQ(a.get_connection("sql_1")->server, "s2");
  EXPECT_FALSE(b.get_connection("sql_2"));
  // An unknown id gives an empty lookup and false on removal; removing through the copy empties
  // the original too.
  EXPECT_FALSE(b.remove_connection("sql_2"));
  EXPECT_TRUE(b.remove_connection("sql_1"));
  EXPECT_EQ(a.size(), 0u);
}

}  // namespace
