/*
 * Reads the machine's state from /proc, os-release and uname into a SystemSnapshot, and formats it
 * as the text of the process_list and system_info tools. take_system_snapshot reads the CPU
 * counters and every process twice, kCpuSampleInterval apart, and derives each process's CPU share
 * from the two tick differences. Memory, OS name and kernel release are read once. The formatters
 * only read a snapshot. Parsing is lenient: an unreadable file or a malformed number leaves zero
 * or nothing instead of failing.
 */
#include "agent/system_tools.hpp"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent/own_tools.hpp"
#include "support/unicode.hpp"

namespace corvane::agent {

namespace {

// Returns the whole file as bytes; it gives nullopt only when the file cannot be opened.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the leading decimal digits of s; from_chars leaves v untouched when there are none, so ""
// or "x" give 0.
std::uint64_t to_u64(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Splits on space, tab and newline and drops empty runs: "cpu  10 20\n" gives "cpu", "10", "20".
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

struct CpuTimes {
  std::uint64_t total = 0;
  std::size_t cpus = 0;
};

CpuTimes read_cpu_times() {
  CpuTimes t;
  auto stat = read_text("/proc/stat");
  if (!stat) return t;
  std::istringstream in(*stat);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("cpu")) continue;
    auto f = fields(line);
    if (f.empty()) continue;
    // The aggregate line sums its first eight counters over all processors; each "cpuN" line
    // counts one processor.
    if (f[0] == "cpu") {
      // user nice system idle iowait irq softirq steal (guest time is inside user)
      for (std::size_t k = 1; k < f.size() && k <= 8; ++k) t.total += to_u64(f[k]);
    } else {
      ++t.cpus;
    }
  }
  return t;
}

struct ProcTimes {
  std::string name;
  std::uint64_t ticks = 0;
  std::uint64_t memory = 0;
};

std::map<std::uint32_t, ProcTimes> read_processes() {
  std::map<std::uint32_t, ProcTimes> out;
  // sysconf returns -1 on failure, and the fallback below replaces that with 4096.
  static const long page = sysconf(_SC_PAGESIZE);
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    std::uint32_t pid = 0;
    std::string_view name = e->d_name;
    auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names made wholly of digits are processes, so entries such as "self" are skipped.
    if (r.ec != std::errc() || r.ptr != name.data() + name.size()) continue;
    std::string base = "/proc/" + std::string(name);
    auto stat = read_text(base + "/stat");
    // A process that exits between the listing and this read is simply left out.
    if (!stat) continue;
    // The name stands in parentheses and may itself hold blanks and parentheses.
    auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcTimes p;
    p.name = unicode::to_valid_utf8(std::string_view(*stat).substr(open + 1, close - open - 1));
    auto f = fields(std::string_view(*stat).substr(close + 1));
    // After the name: state(0) ppid(1) ... utime(11) stime(12)
    if (f.size() > 12) p.ticks = to_u64(f[11]) + to_u64(f[12]);
    if (auto statm = read_text(base + "/statm")) {
      auto m = fields(*statm);
      // The second field of statm is resident pages; multiplied by the page size, it gives bytes.
      if (m.size() > 1) p.memory = to_u64(m[1]) * static_cast<std::uint64_t>(page > 0 ? page : 4096);
    }
    out.emplace(pid, std::move(p));
  }
  closedir(d);
  return out;
}

void read_memory(SystemSnapshot& s) {
  auto info = read_text("/proc/meminfo");
  if (!info) return;
  std::istringstream in(*info);
  std::string line;
  while (std::getline(in, line)) {
    auto f = fields(line);
    if (f.size() < 2) continue;
    // meminfo reports kilobytes, so "MemTotal: 16318480 kB" becomes 16710123520 bytes; keys that
    // are not found stay 0.
    std::uint64_t bytes = to_u64(f[1]) * 1024;
    if (f[0] == "MemTotal:") s.total_memory = bytes;
    else if (f[0] == "MemAvailable:") s.available_memory = bytes;
    else if (f[0] == "SwapTotal:") s.total_swap = bytes;
    else if (f[0] == "SwapFree:") s.free_swap = bytes;
  }
}

std::optional<std::string> os_name() {
  // The first NAME= line found wins; the second file is read only if the first cannot be opened or
  // has no such line.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_text(path);
    if (!text) continue;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("NAME=")) continue;
      std::string v = line.substr(5);
      // Strips one pair of matching quotes, so "\"Debian GNU/Linux\"" gives Debian GNU/Linux;
      // mismatched quotes are kept.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      return unicode::to_valid_utf8(v);
    }
  }
  return std::nullopt;
}

std::optional<std::string> kernel_version() {
  struct utsname u;
  if (uname(&u) != 0) return std::nullopt;
  return unicode::to_valid_utf8(u.release);
}

// Whole mebibytes, rounded down: 1572864 bytes gives 1.
std::uint64_t mb(std::uint64_t bytes) { return bytes >> 20; }

// One decimal, the nearest decimal to the stored value (ties to even); "NaN" for 0/0.
std::string one_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.1f}", v);
}

}  // namespace

SystemSnapshot take_system_snapshot() {
  SystemSnapshot s;
  // Each process list is read right after its CPU counters, so both differences cover about the
  // same span.
  CpuTimes before = read_cpu_times();
  auto first = read_processes();
  // The kernel counts CPU time in clock ticks (10 ms); samples milliseconds apart would
  // show nearly every process at 0 %.
  std::this_thread::sleep_for(kCpuSampleInterval);
  CpuTimes after = read_cpu_times();
  auto second = read_processes();
  read_memory(s);
  s.cpu_count = after.cpus;
  // If the counters did not advance, elapsed is 0 and every process shows 0 %.
  const std::uint64_t elapsed = after.total > before.total ? after.total - before.total : 0;
  for (auto& [pid, p] : second) {
    float cpu = 0;
    auto was = first.find(pid);
    // A process absent from the first sample, or whose ticks fell (its pid taken by a new
    // process), gets 0 instead of an unsigned wrap. Otherwise, 25 ticks of a process out of 100 on
    // four processors give 25 / 100 * 100 * 4 = 100 %, one processor kept busy.
    if (elapsed > 0 && was != first.end() && p.ticks >= was->second.ticks) {
      // Percent of one processor: the share of all processors' time, times their number.
      cpu = static_cast<float>(static_cast<double>(p.ticks - was->second.ticks) / static_cast<double>(elapsed) * 100.0 *
                               static_cast<double>(std::max<std::size_t>(s.cpu_count, 1)));
    }
    // Only processes present in the second sample are listed, with the memory figure from that
    // sample.
    s.processes.push_back({pid, std::move(p.name), cpu, p.memory});
  }
  s.system_name = os_name();
  s.kernel_version = kernel_version();
  return s;
}

std::string format_process_list(const SystemSnapshot& snapshot) {
  std::vector<std::string> lines;
  lines.reserve(snapshot.processes.size());
  for (const auto& p : snapshot.processes) {
    lines.push_back(fmt::format("PID: {} | Name: {} | CPU: {}% | Memory: {} MB", p.pid, p.name,
                                one_decimal(static_cast<double>(p.cpu_usage)), mb(p.memory)));
  }
  // Lines are sorted as text and then cut, so "PID: 100 |" comes before "PID: 2 |" and the 50 kept
  // are the first in that order, not the busiest.
  std::sort(lines.begin(), lines.end());
  if (lines.size() > 50) lines.resize(50);
  // Lines are joined by newlines with none after the last; no processes gives an empty text.
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

std::string format_system_info(const SystemSnapshot& s) {
  // Used figures are subtracted in bytes; a source reporting more available than total gives 0.
  const std::uint64_t used = mb(s.total_memory > s.available_memory ? s.total_memory - s.available_memory : 0);
  const std::uint64_t total = mb(s.total_memory);
  const std::uint64_t used_swap = mb(s.total_swap > s.free_swap ? s.total_swap - s.free_swap : 0);
  const std::uint64_t total_swap = mb(s.total_swap);
  // The percent is taken from whole mebibytes: 4096 of 16384 gives 25.0, and a total of 0 divides
  // 0 by 0 and prints NaN.
  const double percent = static_cast<double>(used) / static_cast<double>(total) * 100.0;
  return fmt::format(
      "Sistema: {}\nKernel: {}\nCPU: {} cores\nRAM: {} MB / {} MB ({}%)\nSwap: {} MB / {} MB\nProcessi attivi: {}",
      s.system_name.value_or("Unknown"), s.kernel_version.value_or("Unknown"), s.cpu_count, used, total,
      one_decimal(percent), used_swap, total_swap, s.processes.size());
}

// Parameters are ignored; each call takes a fresh snapshot, so it waits kCpuSampleInterval.
Result<std::string> execute_process_list(const json::Json&) {
  return format_process_list(take_system_snapshot());
}

Result<std::string> execute_system_info(const json::Json&) {
  return format_system_info(take_system_snapshot());
}

// Neither row is dangerous, so both tools run without the user's grant.
std::vector<tools::ToolRow> system_tools() {
  return {
      {.definition = {
           .name = "process_list",
           .description = "Lista i processi attivi nel sistema.",
           .parameters = {},
           .dangerous = false,
       },
       .body = execute_process_list},
      {.definition = {
           .name = "system_info",
           .description = "Ottiene informazioni sul sistema (CPU, RAM, disco).",
           .parameters = {},
           .dangerous = false,
       },
       .body = execute_system_info},
  };
}

}  // namespace corvane::agent
