#pragma once
// Running one command line through `bash -lc`, with bounds on output size and time.
#include <chrono>
#include <cstddef>
#include <string>

#include "support/error.hpp"

namespace corvane::agent {

struct ShellLimits {
  // Bytes kept of each stream; the rest is read and dropped, and a note says so.
  std::size_t max_stream_bytes = std::size_t{1} << 20;
  // A command still running then is killed with its whole process group.
  std::chrono::milliseconds time_limit = std::chrono::minutes(10);
};

// Standard output then standard error on exit code 0; otherwise an error
// "Comando fallito (exit N): ..." (N is -1 after a signal).
Result<std::string> run_shell(const std::string& command, const ShellLimits& limits = {});

}  // namespace corvane::agent
