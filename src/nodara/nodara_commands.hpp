#pragma once
// The commands of the node server and of the backend choice: the node-server client, the
// backend configuration and its automatic choice.
#include <memory>
#include <string>

#include "model_api/backend_config.hpp"
#include "commands/command_table.hpp"
#include "nodara/nodara_client.hpp"
#include "support/fifo_lock.hpp"

namespace corvane::nodara {

// Handles on the shared state: the three copies of the backend configuration that every
// writer stores, one lock at a time.
struct NodaraHandles {
  std::shared_ptr<FifoLocked<model_api::BackendConfig>> backend_config;
  std::shared_ptr<NodaraClient> nodara_client;
  std::shared_ptr<FifoLocked<std::string>> server_url;
};

void register_nodara_commands(commands::CommandTable& t, NodaraHandles h);

}  // namespace corvane::nodara
