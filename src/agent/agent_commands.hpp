#pragma once
// The commands of the agent loop.
#include <memory>

#include "commands/command_table.hpp"
#include "support/fifo_lock.hpp"

namespace corvane::agent {

struct AgentSystem;

void register_agent_commands(commands::CommandTable& t, std::shared_ptr<FifoLocked<AgentSystem>> agent);

}  // namespace corvane::agent
