#pragma once
// What the SQL commands and the agent's SQL tools do alike with the registry and the
// active id; each words its own errors and answers around these.
#include <optional>
#include <string>

#include "mcp_sql/connection_registry.hpp"
#include "mcp_sql/sql_session.hpp"
#include "support/error.hpp"

namespace corvane::mcp_sql {

// A copy of the active id (the lock is released at once).
std::optional<std::string> active_id(const SqlHandles& sql);
void make_active(const SqlHandles& sql, std::string id);

// Logs in once with a session of its own, closed before the description is stored under a
// fresh id, which becomes the active one; the id. `login` holds the user name and password.
Result<std::string> open_connection(const SqlHandles& sql, SqlConnection login);

// Removes a connection and clears the active id when it named it; false for an unknown id.
bool close_connection(const SqlHandles& sql, const std::string& id);

// A fresh session on a registered connection; `unknown` is the error for an id that is
// not registered. A failed login answers its outermost message.
Result<Session> open_registered(const SqlHandles& sql, const std::string& id, const std::string& unknown);

}  // namespace corvane::mcp_sql
