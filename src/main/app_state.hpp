#pragma once
// The one shared application state, created once at start-up; each module's commands get
// handles on the fields they use (main/app_commands.hpp). Locks: a command holds at most
// one of server_url, agent and backend_config at a time; inside a tool run the agent may
// take active_sql_connection.
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_system.hpp"
#include "model_api/backend_config.hpp"
#include "model_api/server_client.hpp"
#include "mcp_sql/connection_registry.hpp"
#include "nodara/nodara_client.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane {

struct AppState {
  FifoLocked<std::string> server_url;
  http::Client http_client;
  FifoLocked<agent::AgentSystem> agent;
  mcp_sql::SqlConnectionManager sql_manager;
  mcp_sql::ActiveSqlConnection active_sql_connection;
  nodara::NodaraClient nodara_client;
  FifoLocked<model_api::BackendConfig> backend_config;
  // The outside services' addresses and the answers' time limits, fixed at start-up.
  const Endpoints endpoints;

  AppState(std::string url, agent::AgentSystem a, mcp_sql::SqlConnectionManager sql,
           mcp_sql::ActiveSqlConnection active, nodara::NodaraClient nodara, model_api::BackendConfig config,
           Endpoints e)
      : server_url(std::move(url)),
        http_client(model_api::server_client_options()),
        agent(std::move(a)),
        sql_manager(std::move(sql)),
        active_sql_connection(std::move(active)),
        nodara_client(std::move(nodara)),
        backend_config(std::move(config)),
        endpoints(std::move(e)) {}
};

using AppStatePtr = std::shared_ptr<AppState>;

// Builds the state in start-up order: the SQL registry, the active id, the agent with
// second handles on both, then the server address, clients and configurations; `e` as the
// command host's --endpoint settings made it, or the shipped one.
AppStatePtr make_app_state(Endpoints e = {});

}  // namespace corvane
