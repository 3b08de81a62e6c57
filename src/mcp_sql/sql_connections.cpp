/*
 * Joins the registry and the active id. open_connection tests a login, stores it and makes it
 * active; close_connection removes an entry and clears the active id if it named it;
 * open_registered opens a session from a stored description. The active id's lock is taken only
 * after the registry call has finished, and only for one read or write.
 */
#include "mcp_sql/sql_connections.hpp"

#include "support/ids.hpp"

namespace corvane::mcp_sql {

std::optional<std::string> active_id(const SqlHandles& sql) {
  auto guard = sql.active_sql_connection->lock();
  return *guard;
}

void make_active(const SqlHandles& sql, std::string id) {
  auto guard = sql.active_sql_connection->lock();
  *guard = std::move(id);
}

Result<std::string> open_connection(const SqlHandles& sql, SqlConnection login) {
  {
    // username and password are dereferenced without a check, so the caller sets both, as
    // sql_connect does.
    auto session = connect_sql_auth(login.server, login.database, *login.username, *login.password,
                                    login.trust_server_certificate);
    if (!session) return fail(session.error().message());
  }  // closed before the description is stored
  login.id = "sql_" + new_uuid_v4();
  std::string id = login.id;
  sql.sql_manager.add_connection(std::move(login));
  make_active(sql, id);
  return id;
}

bool close_connection(const SqlHandles& sql, const std::string& id) {
  if (!sql.sql_manager.remove_connection(id)) return false;
  auto guard = sql.active_sql_connection->lock();
  // The active id is cleared only when it names this connection; another active connection stays
  // active.
  if (*guard && **guard == id) guard->reset();
  return true;
}

Result<Session> open_registered(const SqlHandles& sql, const std::string& id, const std::string& unknown) {
  auto info = sql.sql_manager.get_connection(id);
  if (!info) return fail(unknown);
  auto session = connect_with_info(*info);
  if (!session) return fail(session.error().message());
  return session;
}

}  // namespace corvane::mcp_sql
