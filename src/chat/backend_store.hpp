#pragma once
// The one way every writer stores a backend configuration: AppState's backend_config,
// then the node client's copy, then server_url, one lock at a time.
#include "chat/backend_config.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::chat {

void store_backend_config(AppState& state, const BackendConfig& config);

}  // namespace corvane::chat
