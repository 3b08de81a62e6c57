#pragma once
// Running a program with its output captured. The child gets its own process group
// (registered with the child-process list, so closing the app ends it with everything
// it started), the null device or a descriptor the caller names as standard input, none
// of the app's other descriptors,
// and a clean signal mask. Both output pipes are read at once, so a child writing much
// to one of them never blocks on it; each keeps at most its bound.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvane::subprocess {

struct Capture {
  // Bytes kept of the stream.
  std::size_t limit = 0;
  // Past the limit the rest is read and dropped; with this set the child is stopped
  // (its whole group killed) as soon as more arrives.
  bool stop_past_limit = false;
};

struct Options {
  Capture out, err;
  // A descriptor of the caller's, open for reading, given to the child as its standard
  // input (it stays open here); the null device when absent.
  std::optional<int> in;
  // A child still running this long after its start is killed with its whole group.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Stream {
  std::string data;
  bool truncated = false;  // more arrived than the limit
};

struct Outcome {
  Stream out, err;
  bool timed_out = false;  // killed at the time limit
  bool stopped = false;    // killed because a stream with stop_past_limit passed it
  int status = 0;          // the wait status, when neither of these

  bool ended() const { return !timed_out && !stopped; }
  // The exit code; nothing when it ended through a signal or was killed.
  std::optional<int> exit_code() const;
};

// Runs argv[0], looked up on PATH, with the arguments argv, in the app's environment and
// current directory, and waits for it. The error number when it cannot be started (an
// argument with a NUL byte is EINVAL).
std::expected<Outcome, int> run(const std::vector<std::string>& argv, const Options& options);

}  // namespace corvane::subprocess
