#pragma once
// The table of every command of the app, built from the one application state: the only
// place that knows every module. Each module gets handles on the fields it uses; they
// share ownership of the state, so a body still running keeps what it uses alive. The
// store commands run in call order on the table's ordered worker, off the caller's thread.
#include "commands/command_table.hpp"
#include "main/app_state.hpp"

namespace corvane {

commands::CommandTable make_command_table(const AppStatePtr& state);

}  // namespace corvane
