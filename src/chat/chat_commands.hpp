#pragma once
// The commands of the chat and the model backends, and the shared state they reach.
#include <memory>
#include <string>

#include "backend_shared/backend_config.hpp"
#include "commands/command_table.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane::agent {
struct AgentSystem;
}
namespace corvane::nodara {
struct NodaraClient;
}

namespace corvane::chat {

// Handles on the shared state; each keeps its field alive while a body uses it. A command
// holds at most one of the locks of server_url, agent and backend_config at a time.
struct ChatHandles {
  std::shared_ptr<FifoLocked<std::string>> server_url;
  std::shared_ptr<http::Client> http_client;
  std::shared_ptr<FifoLocked<agent::AgentSystem>> agent;
  std::shared_ptr<FifoLocked<backend_shared::BackendConfig>> backend_config;
  std::shared_ptr<nodara::NodaraClient> nodara_client;
};

void register_chat_commands(commands::CommandTable& t, ChatHandles h);

}  // namespace corvane::chat
