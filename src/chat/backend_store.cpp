#include "chat/backend_store.hpp"

#include "main/app_state.hpp"

namespace corvane::chat {

void store_backend_config(AppState& state, const BackendConfig& config) {
  {
    auto g = state.backend_config.lock();
    *g = config;
  }
  // Waits while a node list holds the client's copy.
  state.nodara_client.set_config(config);
  {
    auto g = state.server_url.lock();
    *g = config.endpoint;
  }
}

}  // namespace corvane::chat
