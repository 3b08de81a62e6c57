// Commands of the SQL Server access.
#include "mcp_sql/sql_commands.hpp"

#include <optional>
#include <string>

#include "mcp_sql/sql_session.hpp"
#include "support/ids.hpp"

namespace corvane::mcp_sql {

namespace {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

// The given id unchanged, else a copy of the active id (the lock is released at once).
Result<std::string> choose_connection(const SqlHandles& state, const std::optional<std::string>& given) {
  if (given) return *given;
  std::optional<std::string> active;
  {
    auto guard = state.active_sql_connection->lock();
    active = *guard;
  }
  if (!active) return fail("Nessuna connessione SQL attiva");
  return *active;
}

// Opens a fresh session for the chosen connection and runs one operation on it.
template <class Op>
Result<json::Json> with_session(const SqlHandles& state, const std::optional<std::string>& given, Op op) {
  auto id = choose_connection(state, given);
  if (!id) return fail(id.error());
  auto info = state.sql_manager.get_connection(*id);
  if (!info) return fail("Connessione non trovata");
  auto session = mcp_sql::connect_with_info(*info);
  if (!session) return fail(session.error().message());
  Result<QueryResult> r = op(*session);
  if (!r) return fail(r.error().message());
  return mcp_sql::to_json(*r);
}

}  // namespace

void register_sql_commands(commands::CommandTable& t, SqlConnectionManager connections, ActiveSqlConnection active) {
  const SqlHandles state{std::move(connections), std::move(active)};
  t.add({"sql_connect", Mode::Async, true, [state](ArgReader& a) -> Body {
           std::string server = a.text("server");
           std::string database = a.text("database");
           std::string auth_method = a.text("authMethod");
           std::optional<std::string> username = a.opt_text("username");
           std::optional<std::string> password = a.opt_text("password");
           bool trust = a.opt_bool("trustServerCertificate").value_or(false);
           return [=]() -> Result<json::Json> {
             const std::string id = "sql_" + new_uuid_v4();
             if (auth_method == "windows") return fail(mcp_sql::windows_refusal(server, database));
             if (!username) return fail("Username richiesto");
             if (!password) return fail("Password richiesta");
             {
               auto session = mcp_sql::connect_sql_auth(server, database, *username, *password, trust);
               if (!session) return fail(session.error().message());
             }  // closed before the description is stored
             state.sql_manager.add_connection({id, server, database, auth_method, username, password, trust});
             {
               auto guard = state.active_sql_connection->lock();
               *guard = id;
             }
             return json::Json(id);
           };
         }});
  t.add({"sql_describe_table", Mode::Async, true, [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           std::string schema = a.text("schema");
           std::string table = a.text("table");
           return [=]() -> Result<json::Json> {
             return with_session(state, id, [&](Session& s) { return mcp_sql::describe_table(s, schema, table); });
           };
         }});
  t.add({"sql_disconnect", Mode::Async, true, [state](ArgReader& a) -> Body {
           std::optional<std::string> given = a.opt_text("connectionId");
           return [=]() -> Result<json::Json> {
             auto id = choose_connection(state, given);
             if (!id) return fail(id.error());
             if (!state.sql_manager.remove_connection(*id)) return fail("Connessione non trovata");
             {
               auto guard = state.active_sql_connection->lock();
               if (*guard && **guard == *id) guard->reset();
             }
             return json::Json(nullptr);
           };
         }});
  t.add({"sql_list_tables", Mode::Async, true, [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           return [=]() -> Result<json::Json> {
             return with_session(state, id, [&](Session& s) {
               return mcp_sql::run_query(s, std::string(mcp_sql::LIST_TABLES_QUERY));
             });
           };
         }});
  t.add({"sql_query", Mode::Async, true, [state](ArgReader& a) -> Body {
           std::optional<std::string> id = a.opt_text("connectionId");
           std::string query = a.text("query");
           return [=]() -> Result<json::Json> {
             return with_session(state, id, [&](Session& s) { return mcp_sql::run_query(s, query); });
           };
         }});
}

}  // namespace corvane::mcp_sql
