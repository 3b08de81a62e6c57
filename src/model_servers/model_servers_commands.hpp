#pragma once
// The commands that connect to a model server and scan the network for one.
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "support/fifo_lock.hpp"

namespace corvane::model_servers {

// `server_url`: where the chat and the model list go once a server answered.
void register_model_servers_commands(commands::CommandTable& t, std::shared_ptr<FifoLocked<std::string>> server_url);

}  // namespace corvane::model_servers
