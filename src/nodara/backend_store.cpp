#include "nodara/backend_store.hpp"

#include "nodara/nodara_client.hpp"

namespace corvane::nodara {

void store_backend_config(FifoLocked<model_api::BackendConfig>& backend_config, const NodaraClient& nodara_client,
                          FifoLocked<std::string>& server_url, const model_api::BackendConfig& config) {
  {
    auto g = backend_config.lock();
    *g = config;
  }
  // Waits while a node list holds the client's copy.
  nodara_client.set_config(config);
  {
    auto g = server_url.lock();
    *g = config.endpoint;
  }
}

}  // namespace corvane::nodara
