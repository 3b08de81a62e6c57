/*
 * Every call takes the shared mutex for one map operation only, so copies of the manager used from
 * different threads see one map. Entries come back as copies, so a caller's SqlConnection stays
 * whole after a later remove.
 */
#include "mcp_sql/connection_registry.hpp"

namespace corvane::mcp_sql {

SqlConnectionManager::SqlConnectionManager() : shared_(std::make_shared<Shared>()) {}

void SqlConnectionManager::add_connection(SqlConnection connection) const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  std::string id = connection.id;
  // The id is copied before the move empties `connection`. Adding an id that is already present
  // replaces its entry.
  shared_->connections.insert_or_assign(std::move(id), std::move(connection));
}

std::optional<SqlConnection> SqlConnectionManager::get_connection(const std::string& id) const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  auto it = shared_->connections.find(id);
  if (it == shared_->connections.end()) return std::nullopt;
  return it->second;
}

std::optional<SqlConnection> SqlConnectionManager::remove_connection(const std::string& id) const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  auto it = shared_->connections.find(id);
  if (it == shared_->connections.end()) return std::nullopt;
  SqlConnection out = std::move(it->second);
  shared_->connections.erase(it);
  return out;
}

std::size_t SqlConnectionManager::size() const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  return shared_->connections.size();
}

ActiveSqlConnection make_active_sql_connection() {
  return std::make_shared<FifoLocked<std::optional<std::string>>>();
}

}  // namespace corvane::mcp_sql
