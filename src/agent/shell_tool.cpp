#include "agent/shell_tool.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "agent/own_tools.hpp"
#include "support/child_processes.hpp"
#include "support/durations.hpp"
#include "support/unicode.hpp"
#include "tools/os_error.hpp"
#include "tools/tool_params.hpp"

extern char** environ;

namespace corvane::agent {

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

struct Stream {
  Fd fd;
  std::string data;
  bool truncated = false;
};

std::string describe_bytes(std::size_t n) {
  if (n % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", n >> 20);
  return fmt::format("{} byte", n);
}

// The captured bytes as text; a cut stream ends at a character boundary, then the note.
std::string decode(const Stream& s, std::size_t limit) {
  if (!s.truncated) return unicode::to_valid_utf8(s.data);
  std::string_view kept = s.data;
  std::size_t back = 0;
  while (back < 3 && back < kept.size() && (static_cast<unsigned char>(kept[kept.size() - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back < kept.size() && static_cast<unsigned char>(kept[kept.size() - 1 - back]) >= 0xC0) kept.remove_suffix(back + 1);
  return unicode::to_valid_utf8(kept) + fmt::format("\n[output troncato: superato il limite di {}]\n", describe_bytes(limit));
}

// Reads what is there (a bounded amount, so an endless writer cannot keep us from the
// deadline); false at end of stream or on a read error.
bool drain(Stream& s, std::size_t limit) {
  char buf[65536];
  for (int rounds = 0; rounds < 16; ++rounds) {
    ssize_t n = ::read(s.fd.fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = limit > s.data.size() ? limit - s.data.size() : 0;
      std::size_t take = std::min(room, static_cast<std::size_t>(n));
      s.data.append(buf, take);
      if (take < static_cast<std::size_t>(n)) s.truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

// Waits for the child to end, at most until the deadline; the wait status, or nothing.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return SIGKILL;  // reaped elsewhere: report it as not a success
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Error start_error(int err) { return Error(tools::os_error_text(err)).context("Errore esecuzione comando"); }

}  // namespace

Result<std::string> run_shell(const std::string& command, const ShellLimits& limits) {
  // An argument cannot carry a NUL byte to exec.
  if (command.find('\0') != std::string::npos) return fail(start_error(EINVAL));

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(start_error(errno));
  Stream out{Fd(out_pipe[0])}, err;
  Fd out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(start_error(errno));
  err.fd.fd = err_pipe[0];
  Fd err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

  const char* argv[] = {"bash", "-lc", command.c_str(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "bash", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(start_error(rc));

  children::add_group(pid);
  out_w.reset();
  err_w.reset();
  ::fcntl(out.fd.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd.fd, F_SETFL, O_NONBLOCK);

  const auto deadline = Clock::now() + limits.time_limit;
  bool timed_out = false;
  Stream* streams[] = {&out, &err};
  while (out.fd.fd >= 0 || err.fd.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    Stream* polled[2];
    for (Stream* s : streams) {
      if (s->fd.fd < 0) continue;
      fds[n] = {s->fd.fd, POLLIN, 0};
      polled[n++] = s;
    }
    int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (!drain(*polled[k], limits.max_stream_bytes)) polled[k]->fd.reset();
    }
  }

  std::optional<int> status;
  if (!timed_out) {
    status = wait_until(pid, deadline);
    timed_out = !status;
  }
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    reap(pid);
  }
  children::remove_group(pid);

  std::string text = decode(out, limits.max_stream_bytes) + decode(err, limits.max_stream_bytes);
  if (timed_out) {
    return fail(fmt::format("Comando interrotto: ancora in esecuzione dopo {} (limite di tempo superato): {}",
                            italian_duration(limits.time_limit), text));
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return text;
  int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return fail(fmt::format("Comando fallito (exit {}): {}", code, text));
}

Result<std::string> execute_shell(const json::Json& parameters) {
  auto command = tools::required_text(parameters, "command");
  if (!command) return fail(command.error());
  return run_shell(*command);
}

std::vector<tools::ToolRow> shell_tools() {
  return {
      {{"shell_execute",
        "Esegue un comando shell. USALO per operazioni sul sistema.",
        {{"command", "string", "Il comando bash da eseguire", true}},
        true},
       execute_shell},
  };
}

}  // namespace corvane::agent
