#pragma once
// The one way every writer stores a backend configuration: the shared backend_config,
// then the node client's copy, then server_url, one lock at a time.
#include <string>

#include "model_api/backend_config.hpp"
#include "support/fifo_lock.hpp"

namespace corvane::nodara {

struct NodaraClient;

void store_backend_config(FifoLocked<model_api::BackendConfig>& backend_config, const NodaraClient& nodara_client,
                          FifoLocked<std::string>& server_url, const model_api::BackendConfig& config);

}  // namespace corvane::nodara
