/*
 * Builds the shared state with the SQL registry and active connection made first, so the agent can
 * take handles on both before all are moved into one AppState.
 */
#include "main/app_state.hpp"

namespace corvane {

AppStatePtr make_app_state(Endpoints e) {
  mcp_sql::SqlConnectionManager sql;
  auto active = mcp_sql::make_active_sql_connection();
  auto agent = agent::AgentSystem::with_shared_state(sql, active);
  auto nodara = nodara::NodaraClient::create(e.stall_limit);
  return std::make_shared<AppState>(model_api::kDefaultServerUrl, std::move(agent), sql, active, std::move(nodara),
                                    model_api::BackendConfig{}, std::move(e));
}

}  // namespace corvane
