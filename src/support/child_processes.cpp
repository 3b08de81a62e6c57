/*
 * Keeps a mutex-guarded set of child process group ids; kill_all signals each group through a
 * negative pid, then empties the set, so a later remove_group finds nothing to erase.
 */
#include "support/child_processes.hpp"

#include <signal.h>

#include <mutex>
#include <set>

namespace corvane::children {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
std::set<pid_t>& groups() {
  static std::set<pid_t> g;
  return g;
}
}  // namespace

void add_group(pid_t pgid) {
  std::lock_guard<std::mutex> g(mu());
  groups().insert(pgid);
}

void remove_group(pid_t pgid) {
  std::lock_guard<std::mutex> g(mu());
  groups().erase(pgid);
}

void kill_all() {
  std::lock_guard<std::mutex> g(mu());
  for (pid_t p : groups()) kill(-p, SIGKILL);
  groups().clear();
}

}  // namespace corvane::children
