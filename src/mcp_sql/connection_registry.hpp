#pragma once
// Registry of SQL Server connection descriptions by id, and the shared active id.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/fifo_lock.hpp"

namespace corvane::mcp_sql {

struct SqlConnection {
  std::string id;
  std::string server;
  std::string database;
  std::string auth_method;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool trust_server_certificate = false;
};

// A handle on one shared map; copies of the handle share the map. The mutex is held
// only for the one map operation of each call, never across a wait.
class SqlConnectionManager {
 public:
  SqlConnectionManager();
  void add_connection(SqlConnection connection) const;
  std::optional<SqlConnection> get_connection(const std::string& id) const;
  std::optional<SqlConnection> remove_connection(const std::string& id) const;
  std::size_t size() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::unordered_map<std::string, SqlConnection> connections;
  };
  std::shared_ptr<Shared> shared_;
};

// The active connection id: one optional text behind a fair lock, shared by AppState
// and the agent. Lock order: the agent first, then this.
using ActiveSqlConnection = SharedFifoLocked<std::optional<std::string>>;
ActiveSqlConnection make_active_sql_connection();

// The two shared handles, as the SQL tools are bound to them.
struct SqlHandles {
  SqlConnectionManager sql_manager;
  ActiveSqlConnection active_sql_connection;
};

}  // namespace corvane::mcp_sql
