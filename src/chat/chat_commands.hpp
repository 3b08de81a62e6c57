#pragma once
// The commands of the chat and the model list, and the shared state they reach.
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane::agent {
struct AgentSystem;
}

namespace corvane::chat {

// Handles on the shared state; each keeps its field alive while a body uses it. A command
// holds at most one of the locks of server_url and agent at a time.
struct ChatHandles {
  std::shared_ptr<FifoLocked<std::string>> server_url;
  std::shared_ptr<http::Client> http_client;
  std::shared_ptr<FifoLocked<agent::AgentSystem>> agent;
  std::shared_ptr<const Endpoints> endpoints;  // the model list's time limits
};

void register_chat_commands(commands::CommandTable& t, ChatHandles h);

}  // namespace corvane::chat
