#include "support/shutdown.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_processes.hpp"

namespace corvane::shutdown {

namespace {

std::mutex& steps_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& steps() {
  static std::vector<std::function<void()>> s;
  return s;
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signal_pipe[2] = {-1, -1};

// Only what is safe in a handler: the number goes to the thread that does the rest.
void on_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &b, 1);
  errno = saved;
}

// Once only: whoever comes second waits for the first to be done, and is told so.
bool clear_up() {
  static std::mutex clearing;
  static bool done = false;
  std::lock_guard<std::mutex> g(clearing);
  if (std::exchange(done, true)) return false;
  children::kill_all();
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard<std::mutex> s(steps_mutex());
    todo.swap(steps());
  }
  for (auto& step : todo) step();
  return true;
}

}  // namespace

void at_exit(std::function<void()> step) {
  std::lock_guard<std::mutex> g(steps_mutex());
  steps().push_back(std::move(step));
}

void handle_signals() {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char sig = 0;
    for (;;) {
      ssize_t n = ::read(signal_pipe[0], &sig, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    clear_up();
    // Ended by the signal itself, so that whoever started the process sees why.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    // One ignored from the start (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void finish(int status) {
  // Second to a signal, which ends the process itself.
  if (!clear_up()) {
    for (;;) ::pause();
  }
  // Only here, not on a signal: a reader that stopped reading would keep the flush waiting.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace corvane::shutdown
