/*
 * Builds the app's command table from the one shared state. Each module's register function gets
 * aliasing handles on just the fields it uses, so a body still running after its caller keeps the
 * whole state alive. The table's ordered worker is started only after every module has registered.
 */
#include "main/app_commands.hpp"

#include "agent/agent_commands.hpp"
#include "chat/chat_commands.hpp"
#include "documents/document_commands.hpp"
#include "local_storage/storage_commands.hpp"
#include "main/main_commands.hpp"
#include "mcp_sql/sql_commands.hpp"
#include "model_servers/model_servers_commands.hpp"
#include "nodara/nodara_commands.hpp"

namespace corvane {

namespace {
// A handle on one field that keeps the whole state alive (aliasing).
template <class T>
std::shared_ptr<T> field(const AppStatePtr& state, T AppState::*member) {
  // The aliasing constructor shares the control block of `state` but points at the member. The
  // handle reaches the field, and the state is freed only when its last handle, of either kind, is
  // gone.
  return std::shared_ptr<T>(state, &((*state).*member));
}
}  // namespace

commands::CommandTable make_command_table(const AppStatePtr& state) {
  commands::CommandTable t;
  register_main_commands(t);
  chat::register_chat_commands(t, {.server_url = field(state, &AppState::server_url),
                                   .http_client = field(state, &AppState::http_client),
                                   .agent = field(state, &AppState::agent),
                                   .endpoints = field(state, &AppState::endpoints)});
  model_servers::register_model_servers_commands(t, field(state, &AppState::server_url));
  nodara::register_nodara_commands(t, {.backend_config = field(state, &AppState::backend_config),
                                       .nodara_client = field(state, &AppState::nodara_client),
                                       .server_url = field(state, &AppState::server_url)});
  agent::register_agent_commands(t, field(state, &AppState::agent));
  local_storage::register_local_storage_commands(t);
  documents::register_documents_commands(t, field(state, &AppState::endpoints));
  // These two are passed as they stand rather than as aliasing handles on the state.
  mcp_sql::register_mcp_sql_commands(t, state->sql_manager, state->active_sql_connection);
  t.start_ordered_worker();
  return t;
}

}  // namespace corvane
