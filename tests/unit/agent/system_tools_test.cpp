/*
 * Tests the text of the process_list and system_info tools, first on hand-built snapshots, then on
 * the live machine. The process list sorts its lines as plain text, keeps fifty and joins them
 * without a trailing newline; CPU is printed with one decimal and memory in whole MB. The CPU test
 * forks one spinning and one pausing child, then compares their snapshot figures with the CPU time
 * /proc reports.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "agent/own_tools.hpp"
#include "agent/system_tools.hpp"

namespace corvane::agent {
namespace {

TEST(ProcessList, SortsLinesAsTextAndKeepsFifty) {
  SystemSnapshot s;
  // Zero CPU and memory everywhere, so only the PID and name decide the order.
  for (std::uint32_t pid = 1; pid <= 120; ++pid) s.processes.push_back({pid, "p" + std::to_string(pid), 0.0f, 0});
  auto text = format_process_list(s);
  std::vector<std::string> lines;
  // Because at <= size, a trailing newline would yield an extra empty line; fifty lines plus the
  // check on text.back() show there is none.
  for (std::size_t at = 0; at <= text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 50u);
  // Whole lines are compared as strings, so "PID: 1 " sorts before "PID: 10" because a space comes
  // before '0'.
  EXPECT_EQ(lines[0], "PID: 1 | Name: p1 | CPU: 0.0% | Memory: 0 MB");
  EXPECT_EQ(lines[1].substr(0, 8), "PID: 10 ");
  EXPECT_EQ(lines[2].substr(0, 9), "PID: 100 ");
  EXPECT_EQ(lines[3].substr(0, 9), "PID: 101 ");
  EXPECT_EQ(lines[12].substr(0, 8), "PID: 11 ");
  EXPECT_EQ(lines[32].substr(0, 7), "PID: 2 ");    // 1,10,100..109,11,110..119,12,120,13..19,2
  // After 2 come 20..29, 3 and 30..35 at indexes 33 to 49, so PID 35 is the last line kept.
  EXPECT_EQ(lines[49].substr(0, 8), "PID: 35 ");
  EXPECT_EQ(text.back(), 'B');
}

TEST(ProcessList, FiguresOfOneLine) {
  struct Case {
    float cpu;
    std::uint64_t memory;
    std::string line;
  };
  // Memory is bytes divided by 1048576 and truncated, so 1048575 bytes shows 0 MB. CPU has no cap
  // at 100.
  const Case cases[] = {
      {0.0f, 1048575, "PID: 7 | Name: a b | CPU: 0.0% | Memory: 0 MB"},
      {12.5f, 1048576, "PID: 7 | Name: a b | CPU: 12.5% | Memory: 1 MB"},
      {0.25f, 3u << 20, "PID: 7 | Name: a b | CPU: 0.2% | Memory: 3 MB"},  // a tie goes to the even digit
      {99.96f, 0, "PID: 7 | Name: a b | CPU: 100.0% | Memory: 0 MB"},
      {250.04f, 0, "PID: 7 | Name: a b | CPU: 250.0% | Memory: 0 MB"},
  };
  for (const auto& c : cases) {
    SystemSnapshot s;
    s.processes.push_back({7, "a b", c.cpu, c.memory});
    EXPECT_EQ(format_process_list(s), c.line);
  }
  EXPECT_EQ(format_process_list(SystemSnapshot{}), "");
}

// The child's own CPU time from /proc, in clock ticks.
double child_ticks(pid_t pid) {
  // The command name in stat may hold spaces or parentheses, so reading resumes two bytes past the
  // last ')', at field 3; k values 11 and 12 are then fields 14 and 15.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int k = 0; k <= 12 && rest >> field; ++k) {
    if (k == 11 || k == 12) ticks += std::stod(field);  // utime, stime
  }
  return ticks;
}

TEST(ProcessList, BusyProcessShowsItsShareOfOneProcessor) {
  pid_t busy = fork();
  ASSERT_GE(busy, 0);
  if (busy == 0) {
    // Neither child ever leaves its loop; both end only when killed below.
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  pid_t idle = fork();
  ASSERT_GE(idle, 0);
  if (idle == 0) {
    for (;;) pause();
  }
  // What the busy child really used meanwhile, measured from outside: about 100 % on an
  // idle machine, less when the machine is loaded; on a busy machine the snapshot is taken
  // again until the child got enough of a processor to tell it from the idle one.
  SystemSnapshot s;
  double share = 0;
  // share is the child's CPU ticks over the snapshot, divided by ticks per second and by wall
  // seconds, as a percent of one processor. For example, 40 ticks at 100 per second over 0.5 s
  // gives 80.
  for (int attempt = 0; attempt < 50 && share <= 10.0; ++attempt) {
    const auto t0 = std::chrono::steady_clock::now();
    const double ticks0 = child_ticks(busy);
    s = take_system_snapshot();
    const double ticks1 = child_ticks(busy);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds * 100.0;
  }
  // The children are killed and reaped before any ASSERT, which returns early and would otherwise
  // leave them running.
  kill(busy, SIGKILL);
  kill(idle, SIGKILL);
  waitpid(busy, nullptr, 0);
  waitpid(idle, nullptr, 0);

  std::optional<float> busy_cpu, idle_cpu;
  for (const auto& p : s.processes) {
    if (p.pid == static_cast<std::uint32_t>(busy)) busy_cpu = p.cpu_usage;
    if (p.pid == static_cast<std::uint32_t>(idle)) idle_cpu = p.cpu_usage;
  }
  ASSERT_TRUE(busy_cpu && idle_cpu);
  ASSERT_GT(share, 10.0) << "the busy child hardly ran";
  // The snapshot's figure must lie above 60 % of the measured share and below 140 % of it plus 10
  // points.
  EXPECT_GT(*busy_cpu, share * 0.6) << "share " << share;
  EXPECT_LT(*busy_cpu, share * 1.4 + 10.0) << "share " << share;
  EXPECT_LT(*idle_cpu, 5.0f);
}

TEST(SystemInfo, SixLines) {
  SystemSnapshot s;
  // Used RAM is total minus available, just under 4 GiB, so it shows as 4095 MB (truncated) and
  // 25.0 % (rounded). Used swap is 2 GiB - (1 GiB - 1) = 1 GiB + 1, which shows as 1024 MB.
  s.total_memory = 16ull << 30;
  s.available_memory = (12ull << 30) + 12345;
  s.total_swap = 2ull << 30;
  s.free_swap = (1ull << 30) - 1;
  s.cpu_count = 8;
  s.system_name = "Debian GNU/Linux";
  s.kernel_version = "6.1.0-18-amd64";
  s.processes.resize(3);
  EXPECT_EQ(format_system_info(s),
            "Sistema: Debian GNU/Linux\nKernel: 6.1.0-18-amd64\nCPU: 8 cores\nRAM: 4095 MB / 16384 MB (25.0%)\n"
            "Swap: 1024 MB / 2048 MB\nProcessi attivi: 3");

  SystemSnapshot empty;
  // With no names, system and kernel read Unknown, and 0 of 0 bytes prints as NaN%.
  EXPECT_EQ(format_system_info(empty),
            "Sistema: Unknown\nKernel: Unknown\nCPU: 0 cores\nRAM: 0 MB / 0 MB (NaN%)\nSwap: 0 MB / 0 MB\n"
            "Processi attivi: 0");
}

TEST(SystemInfo, LiveSystemLineFormats) {
  auto info = execute_system_info(json::Json::parse(R"({"ignored": 1})"));
  ASSERT_TRUE(info);
  // On the live machine only the shape is checked; the count must start with 1-9, so at least one
  // process is listed.
  const std::regex summary(
      "Sistema: [^\n]+\nKernel: [^\n]+\nCPU: [0-9]+ cores\nRAM: [0-9]+ MB / [0-9]+ MB \\([0-9]+\\.[0-9]%\\)\n"
      "Swap: [0-9]+ MB / [0-9]+ MB\nProcessi attivi: [1-9][0-9]*");
  EXPECT_TRUE(std::regex_match(*info, summary)) << *info;

  auto list = execute_process_list(json::Json::object());
  ASSERT_TRUE(list);
  const std::regex line("PID: [0-9]+ \\| Name: .* \\| CPU: [0-9]+\\.[0-9]% \\| Memory: [0-9]+ MB");
  std::size_t count = 0;
  // Unlike the split above, at < size adds no empty line after a final newline.
  for (std::size_t at = 0; at < list->size();) {
    auto nl = list->find('\n', at);
    if (nl == std::string::npos) nl = list->size();
    EXPECT_TRUE(std::regex_match(list->substr(at, nl - at), line)) << list->substr(at, nl - at);
    ++count;
    at = nl + 1;
  }
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 50u);
}

}  // namespace
}  // namespace corvane::agent
