#pragma once
// The shared runtime of the asynchronous commands: every task gets a thread of its own,
// so a task that waits (for a lock, the network, a child process) never delays another.
#include <functional>

namespace corvane::runtime {

// Starts the task on a new detached thread.
void spawn(std::function<void()> task);

}  // namespace corvane::runtime
