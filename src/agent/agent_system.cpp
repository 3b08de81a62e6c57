/*
 * Builds the agent's tool registry from every module's rows, with the SQL tools bound to the two
 * shared handles, and finds tools by name. The registry is keyed through SeededHash, so its
 * iteration order depends on both the insertion order and a per-process seed.
 */
#include "agent/agent_system.hpp"

#include <functional>
#include <random>

#include "agent/own_tools.hpp"
#include "documents/document_tools.hpp"
#include "mcp_sql/sql_tools.hpp"
#include "web_search/web_search.hpp"

namespace corvane::agent {

std::size_t SeededHash::operator()(const std::string& s) const noexcept {
  // The seed is drawn once per process, on the first call, from two random_device values.
  static const std::size_t seed = [] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ rd();
  }();
  std::size_t h = std::hash<std::string>{}(s);
  // Equal names still hash equal within one process, so lookups are unaffected by the seed.
  return h ^ (seed + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

namespace {

// Every module's rows in registry order. The order of insertion, with the seeded hash,
// decides the order of the prompt's blocks: keep it.
std::vector<tools::ToolRow> registry_rows(const mcp_sql::SqlHandles& sql) {
  std::vector<tools::ToolRow> rows;
  for (auto&& part : {shell_tools(), file_tools(), system_tools(), browser_tools(), web_search::tools(), link_tools(),
                      translate_tools(), documents::tools(), mcp_sql::tools(sql)}) {
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

}  // namespace

AgentSystem AgentSystem::with_shared_state(mcp_sql::SqlConnectionManager sql_manager,
                                           mcp_sql::ActiveSqlConnection active_sql_connection) {
  AgentSystem a;
  // emplace keeps the first row for a name, so a later row with the same name is not inserted.
  for (auto& row : registry_rows({sql_manager, active_sql_connection})) {
    std::string name = row.definition.name;
    a.tools.emplace(std::move(name), std::move(row));
  }
  a.sql_manager = std::move(sql_manager);
  a.active_sql_connection = std::move(active_sql_connection);
  a.allow_dangerous = false;
  return a;
}

const tools::ToolDefinition* AgentSystem::find_tool(const std::string& name) const {
  auto it = tools.find(name);
  return it == tools.end() ? nullptr : &it->second.definition;
}

}  // namespace corvane::agent
