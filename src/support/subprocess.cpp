#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/child_processes.hpp"

extern char** environ;

namespace corvane::subprocess {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd fd;
  Stream* stream;
  const Capture* capture;
};

enum class Drained { Open, Closed, PastLimit };

// Reads what is there (a bounded amount, so an endless writer cannot keep us from the
// deadline).
Drained drain(Pipe& p) {
  char buf[65536];
  Stream& s = *p.stream;
  const std::size_t limit = p.capture->limit;
  for (int rounds = 0; rounds < 16; ++rounds) {
    ssize_t n = ::read(p.fd.fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = limit > s.data.size() ? limit - s.data.size() : 0;
      if (static_cast<std::size_t>(n) > room) {
        s.truncated = true;
        if (p.capture->stop_past_limit) return Drained::PastLimit;
      }
      s.data.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::Open;
    return Drained::Closed;  // end of stream, or a read error
  }
  return Drained::Open;
}

// Waits for the child to end, at most until the deadline; the wait status, or nothing.
std::optional<int> wait_until(pid_t pid, std::optional<Clock::time_point> deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return SIGKILL;  // reaped elsewhere: report it as not a success
    if (!deadline) continue;
    if (Clock::now() >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<int> Outcome::exit_code() const {
  if (!ended() || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

namespace {

// Starts the program in a process group of its own, its output streams into the two pipes'
// writing ends and its input from the caller's descriptor or /dev/null; the signal mask and
// dispositions are the defaults. The spawn's error number when it cannot start.
std::expected<pid_t, int> spawn(const std::vector<std::string>& argv, const Options& options, const Fd& out_w,
                                const Fd& err_w) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.in) posix_spawn_file_actions_adddup2(&actions, *options.in, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // The app's own descriptors (sockets, other children's pipes) stay with the app.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group, so that it can be ended with everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Reads both pipes as they fill until both close, one passes its bound (`stopped`) or the
// deadline passes (`timed_out`).
void read_outputs(Pipe& out, Pipe& err, Outcome& outcome, std::optional<Clock::time_point> deadline) {
  Pipe* pipes[] = {&out, &err};
  while (!outcome.stopped && (out.fd.fd >= 0 || err.fd.fd >= 0)) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        outcome.timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd polled[2];
    Pipe* which[2];
    nfds_t n = 0;
    for (Pipe* p : pipes) {
      if (p->fd.fd < 0) continue;
      polled[n] = {p->fd.fd, POLLIN, 0};
      which[n++] = p;
    }
    int r = ::poll(polled, n, timeout);
    if (r < 0 && errno != EINTR) break;
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
      if (polled[k].revents == 0) continue;
      Drained d = drain(*which[k]);
      if (d == Drained::Closed) which[k]->fd.reset();
      if (d == Drained::PastLimit) {
        outcome.stopped = true;
        break;
      }
    }
  }
}

}  // namespace

std::expected<Outcome, int> run(const std::vector<std::string>& argv, const Options& options) {
  // An argument cannot carry a NUL byte to exec.
  if (argv.empty()) return std::unexpected(EINVAL);
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(EINVAL);

  Outcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe out{Fd(fds[0]), &outcome.out, &options.out};
  Fd out_w(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe err{Fd(fds[0]), &outcome.err, &options.err};
  Fd err_w(fds[1]);

  auto spawned = spawn(argv, options, out_w, err_w);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  children::add_group(pid);
  out_w.reset();
  err_w.reset();
  ::fcntl(out.fd.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd.fd, F_SETFL, O_NONBLOCK);

  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = Clock::now() + *options.time_limit;
  read_outputs(out, err, outcome, deadline);

  if (outcome.ended()) {
    auto status = wait_until(pid, deadline);
    if (status) outcome.status = *status;
    else outcome.timed_out = true;
  }
  if (!outcome.ended()) {
    ::kill(-pid, SIGKILL);
    reap(pid);
  }
  children::remove_group(pid);
  return outcome;
}

}  // namespace corvane::subprocess
