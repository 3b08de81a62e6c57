#pragma once
// Process groups of running children (shell commands, pdftotext), so that closing the
// window can end them with the app instead of leaving them orphaned.
#include <sys/types.h>

namespace corvane::children {

void add_group(pid_t pgid);
void remove_group(pid_t pgid);
// Sends SIGKILL to every registered group; called once on the way out (shutdown::finish).
void kill_all();

}  // namespace corvane::children
