#pragma once
// The commands of the local storage: all synchronous, no shared state.
#include "commands/command_table.hpp"

namespace corvane::local_storage {

void register_local_storage_commands(commands::CommandTable& t);

}  // namespace corvane::local_storage
