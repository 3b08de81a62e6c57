/*
 * Tests run, which starts argv as a child process and returns either an Outcome or an errno value.
 * The Outcome holds each stream's captured data with a truncated flag, along with stopped,
 * timed_out, the raw wait status, exit_code() and ended(). The tests cover start failures, capture
 * bounds, what the child inherits, standard input, the time limit and ending children through
 * children::kill_all.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/child_processes.hpp"
#include "support/subprocess.hpp"

namespace corvane::subprocess {
namespace {

using namespace std::chrono_literals;

std::expected<Outcome, int> sh(const std::string& script, const Options& options) {
  return run({"sh", "-c", script}, options);
}

// An argument with an embedded NUL cannot travel through a C argv, and an empty argv names no
// program; both, like a missing program, come back as an error number.
TEST(Subprocess, StartFailuresAreErrorNumbers) {
  const struct {
    std::vector<std::string> argv;
    int err;
  } cases[] = {
      {{"corvane-no-such-program"}, ENOENT},
      {{"sh", std::string("-c\0x", 4)}, EINVAL},
      {{}, EINVAL},
  };
  for (const auto& c : cases) {
    auto r = run(c.argv, {});
    ASSERT_FALSE(r) << c.argv.size();
    EXPECT_EQ(r.error(), c.err) << c.argv.size();
  }
}

// At exactly the bound nothing is truncated: "abc" under a bound of 3 is complete. The first case
// with the stop flag set stops the endless yes, so its stdout is not compared. A child killed by a
// signal has no exit code.
TEST(Subprocess, CapturesEachStreamWithinItsBound) {
  struct Case {
    const char* script;
    Capture out, err;
    std::string out_data, err_data;
    bool out_truncated, err_truncated, stopped;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"printf abc; printf de >&2; exit 4", {10}, {10}, "abc", "de", false, false, false, 4},
      {"printf abcdef; printf xyz >&2", {3}, {0}, "abc", "", true, true, false, 0},
      {"printf abc", {3}, {0}, "abc", "", false, false, false, 0},
      // Past the bound the child is stopped, though it would write for ever.
      {"exec yes", {1000, true}, {10}, "", "", true, false, true, std::nullopt},
      {"printf 1234; printf 5 >&2", {4, true}, {0}, "1234", "", false, true, false, 0},
      {"kill -KILL $$", {10}, {10}, "", "", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Options o;
    o.out = c.out;
    o.err = c.err;
    auto r = sh(c.script, o);
    ASSERT_TRUE(r) << c.script;
    if (!c.stopped) {
      EXPECT_EQ(r->out.data, c.out_data) << c.script;
    }
    EXPECT_EQ(r->err.data, c.err_data) << c.script;
    EXPECT_EQ(r->out.truncated, c.out_truncated) << c.script;
    EXPECT_EQ(r->err.truncated, c.err_truncated) << c.script;
    EXPECT_EQ(r->stopped, c.stopped) << c.script;
    EXPECT_FALSE(r->timed_out) << c.script;
    EXPECT_EQ(r->exit_code(), c.code) << c.script;
  }
}

// The child must see only descriptors 0 to 2 and must die from SIGTERM, even though this process
// holds an inheritable descriptor and blocks and ignores SIGTERM. The signal state is restored
// right after run, before any assertion can return early.
TEST(Subprocess, ChildGetsOnlyItsThreeStreamsAndDefaultSignals) {
  // A descriptor of ours without close-on-exec, and SIGTERM blocked and ignored here.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {}, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &saved);

  Options o;
  o.out.limit = 1000;
  auto r = sh("ls /proc/self/fd | sort -n | tr '\\n' ' '; kill -TERM $$; echo ignored", o);

  ::sigaction(SIGTERM, &saved, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fd);
  ASSERT_TRUE(r);
  // ls's own listing descriptor is the fourth.
  EXPECT_EQ(r->out.data, "0 1 2 3 ");
  ASSERT_TRUE(r->ended());
  EXPECT_TRUE(WIFSIGNALED(r->status));
  EXPECT_EQ(WTERMSIG(r->status), SIGTERM);
}

// With no descriptor given, cat sees an empty input and ends at once. A given descriptor is read
// from its current offset, hence the lseek, and stays open in the caller afterwards.
TEST(Subprocess, StandardInputIsTheNullDeviceOrTheCallersDescriptor) {
  Options o;
  o.out.limit = 100;
  auto null = sh("cat; echo fine", o);
  ASSERT_TRUE(null);
  EXPECT_EQ(null->out.data, "fine\n");

  char name[] = "/tmp/corvane-stdin-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::write(fd, "dato", 4), 4);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  o.in = fd;
  auto given = sh("cat", o);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->out.data, "dato");
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still the caller's
  ::close(fd);
}

// The limit ends the background sleep as well as the shell, and output written before the limit is
// kept.
TEST(Subprocess, TimeLimitAndTheChildListEndTheWholeGroup) {
  Options o;
  o.time_limit = 500ms;
  o.out.limit = 100;
  auto r = sh("echo partito; sleep 30 & sleep 30", o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out.data, "partito\n");
  EXPECT_EQ(r->exit_code(), std::nullopt);

  // Without a time limit the run lasts until the app ends its children (asked until
  // the child has been registered).
  auto pending = std::async(std::launch::async, [] { return sh("sleep 300 & sleep 300", {}); });
  // kill_all is retried every 10 ms for up to about a minute, because the first calls can come
  // before the run has registered its child.
  for (int k = 0; k < 6000 && pending.wait_for(10ms) != std::future_status::ready; ++k) children::kill_all();
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  auto killed = pending.get();
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->ended());
  EXPECT_TRUE(WIFSIGNALED(killed->status));
  EXPECT_EQ(killed->exit_code(), std::nullopt);
}

}  // namespace
}  // namespace corvane::subprocess
