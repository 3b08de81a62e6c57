/*
 * A process-wide replaceable clock: `set_clock` installs a function under the mutex, and `now`
 * calls it, or the system clock when it is empty.
 */
#include "web_search/clock.hpp"

#include <mutex>

namespace corvane::web_search {

namespace {
std::mutex clock_mutex;
Clock& current() {
  static Clock clock;
  return clock;
}
}  // namespace

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(clock_mutex);
  return current() ? current()() : std::chrono::system_clock::now();
}

void set_clock(Clock clock) {
  std::lock_guard lock(clock_mutex);
  current() = std::move(clock);
}

}  // namespace corvane::web_search
