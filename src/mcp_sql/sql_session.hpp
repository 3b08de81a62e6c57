#pragma once
// Sessions to SQL Server over TDS 7.4 with TLS for the whole session (FreeTDS db-lib,
// through corvane-sql.so: tds_module.hpp), and the read-only query runner. A session serves one operation and is closed by
// dropping it; nothing is pooled.
#include <memory>
#include <string>
#include <string_view>

#include "mcp_sql/connection_registry.hpp"
#include "mcp_sql/query_result.hpp"
#include "support/error.hpp"

namespace corvane::mcp_sql {

class Session {
 public:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

Result<Session> connect_sql_auth(const std::string& server, const std::string& database, const std::string& username,
                                 const std::string& password, bool trust_server_certificate);
Result<Session> connect_windows_auth(const std::string& server, const std::string& database);
Result<Session> connect_with_info(const SqlConnection& info);

// The Windows refusal text.
std::string windows_refusal(std::string_view server, std::string_view database);

// The guard, then the text unchanged through sp_executesql; the first result set, as
// far as `limits` hold it.
Result<QueryResult> run_query(Session& session, const std::string& query, const ResultLimits& limits);
// The columns of one table; the names go in as parameters, never into the text.
Result<QueryResult> describe_table(Session& session, const std::string& schema, const std::string& table,
                                   const ResultLimits& limits);

extern const std::string_view LIST_TABLES_QUERY;
extern const std::string_view DESCRIBE_TABLE_QUERY;

}  // namespace corvane::mcp_sql
