#pragma once
// The machine as the process and system-information tools see it: one snapshot,
// read from /proc, and the texts made from it (tests feed snapshots of their own).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::agent {

struct ProcessSample {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_usage = 0;      // percent of one processor between the two refreshes
  std::uint64_t memory = 0;  // resident bytes
};

struct SystemSnapshot {
  std::vector<ProcessSample> processes;
  std::uint64_t total_memory = 0, available_memory = 0;
  std::uint64_t total_swap = 0, free_swap = 0;
  std::size_t cpu_count = 0;
  std::optional<std::string> system_name, kernel_version;
};

// The time between the two process samples that the CPU figures compare.
inline constexpr std::chrono::milliseconds kCpuSampleInterval{250};

// Builds a complete view and refreshes it once more after kCpuSampleInterval.
SystemSnapshot take_system_snapshot();

// Up to 50 lines "PID: … | Name: … | CPU: 0.0% | Memory: 0 MB", in byte order of the lines.
std::string format_process_list(const SystemSnapshot& snapshot);
// The six-line summary.
std::string format_system_info(const SystemSnapshot& snapshot);

}  // namespace corvane::agent
