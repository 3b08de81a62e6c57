#pragma once
// The shared runtime of the asynchronous commands: every task gets a thread of its own,
// so a task that waits (for a lock, the network, a child process) never delays another.
// Work that must keep its order runs on an ordered worker instead.
#include <functional>
#include <memory>
#include <string>

namespace corvane::runtime {

// Starts the task on a new detached thread.
void spawn(std::function<void()> task);

// One thread of its own that runs the tasks posted to it one at a time, each to its end,
// in the order they were posted. The thread lives as long as the process (it is never
// joined: the process may end while a task runs).
class OrderedWorker {
 public:
  explicit OrderedWorker(std::string name);
  // An exception out of a task is told on standard error; the next task runs.
  void post(std::function<void()> task);
  // Waits until every task posted so far has run.
  void wait_idle();

 private:
  struct Queue;
  static void* serve(void* queue);
  std::shared_ptr<Queue> queue_;
};

}  // namespace corvane::runtime
