// Commands of the SQL Server access.
#include "mcp_sql/sql_commands.hpp"

#include <optional>
#include <string>

#include "mcp_sql/sql_connections.hpp"
#include "mcp_sql/sql_session.hpp"

namespace corvane::mcp_sql {

namespace {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

// The given id unchanged (it never becomes the active one), else the active id.
Result<std::string> choose_connection(const SqlHandles& state, const std::optional<std::string>& given) {
  // A given id is passed on unchecked. An unknown one fails later, when it is looked up in the
  // registry.
  if (given) return *given;
  std::optional<std::string> active = active_id(state);
  if (!active) return fail("Nessuna connessione SQL attiva");
  return *active;
}

// Opens a fresh session for the chosen connection and runs one operation on it.
template <class Op>
Result<json::Json> with_session(const SqlHandles& state, const std::optional<std::string>& given, Op op) {
  auto id = choose_connection(state, given);
  if (!id) return fail(id.error());
  // The session is a local of with_session and ends when it returns, so nothing stays open between
  // commands.
  auto session = open_registered(state, *id, "Connessione non trovata");
  if (!session) return fail(session.error());
  Result<QueryResult> r = op(*session);
  // A failed operation answers only its message text.
  if (!r) return fail(r.error().message());
  // The note is taken before to_json moves the rows out, because cut_text reads how many rows are
  // held; after the move `rows` is empty.
  auto cut = cut_text(*r);
  json::Json answer = mcp_sql::to_json(std::move(*r));
  // Only a cut result carries the third key, its note as a sentence of its own.
  if (cut) answer["truncated"] = "R" + cut->substr(1) + ".";
  return answer;
}

}  // namespace

void register_mcp_sql_commands(commands::CommandTable& t, SqlConnectionManager connections,
                               ActiveSqlConnection active) {
  // The two handles are copied into each command's binding, so every command works on the same
  // registry and active id as the agent's tools.
  const SqlHandles state{std::move(connections), std::move(active)};
  t.add({.name = "sql_connect", .mode = Mode::Async, .takes_state = true,
         .bind = [state](ArgReader& a) -> Body {
           // Arguments are read at bind time, and the body captures them by value.
           std::string server = a.text("server");
           std::string database = a.text("database");
           std::string auth_method = a.text("authMethod");
           std::optional<std::string> username = a.opt_text("username");
           std::optional<std::string> password = a.opt_text("password");
           bool trust = a.opt_bool("trustServerCertificate").value_or(false);
           return [=]() -> Result<json::Json> {
             // Windows authentication is refused before the user name and password are checked.
             if (auth_method == "windows") return fail(mcp_sql::windows_refusal(server, database));
             if (!username) return fail("Username richiesto");
             if (!password) return fail("Password richiesta");
             // The empty first field is the id, which open_connection fills with a fresh one. That
             // id is the answer, and it becomes the active connection.
             auto id = open_connection(state, {{}, server, database, auth_method, username, password, trust});
             if (!id) return fail(id.error());
             return json::Json(std::move(*id));
           };
         }});
  t.add({.name = "sql_describe_table", .mode = Mode::Async, .takes_state = true,
         .bind = [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           std::string schema = a.text("schema");
           std::string table = a.text("table");
           return [=]() -> Result<json::Json> {
             // with_session calls the lambda before it returns, so the reference capture reads the
             // body's own copies of schema and table.
             return with_session(state, id, [&](Session& s) {
               return mcp_sql::describe_table(s, schema, table, kCommandResultLimits);
             });
           };
         }});
  t.add({.name = "sql_disconnect", .mode = Mode::Async, .takes_state = true,
         .bind = [state](ArgReader& a) -> Body {
           std::optional<std::string> given = a.opt_text("connectionId");
           return [=]() -> Result<json::Json> {
             auto id = choose_connection(state, given);
             if (!id) return fail(id.error());
             // Without an id this closes the active connection and clears it. Success answers JSON
             // null.
             if (!close_connection(state, *id)) return fail("Connessione non trovata");
             return json::Json(nullptr);
           };
         }});
  t.add({.name = "sql_list_tables", .mode = Mode::Async, .takes_state = true,
         .bind = [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           return [=]() -> Result<json::Json> {
             return with_session(state, id, [&](Session& s) {
               // The table listing is run_query on a fixed query text with the command limits.
               return mcp_sql::run_query(s, std::string(mcp_sql::LIST_TABLES_QUERY), kCommandResultLimits);
             });
           };
         }});
  t.add({.name = "sql_query", .mode = Mode::Async, .takes_state = true,
         .bind = [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           std::string query = a.text("query");
           return [=]() -> Result<json::Json> {
             return with_session(state, id,
                                 [&](Session& s) { return mcp_sql::run_query(s, query, kCommandResultLimits); });
           };
         }});
}

}  // namespace corvane::mcp_sql
