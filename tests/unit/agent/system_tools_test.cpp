#include <gtest/gtest.h>

#include <regex>

#include "agent/agent_system.hpp"
#include "agent/system_tools.hpp"

namespace corvane::agent {
namespace {

TEST(ProcessList, SortsLinesAsTextAndKeepsFifty) {
  SystemSnapshot s;
  for (std::uint32_t pid = 1; pid <= 120; ++pid) s.processes.push_back({pid, "p" + std::to_string(pid), 0.0f, 0});
  auto text = format_process_list(s);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "PID: 1 | Name: p1 | CPU: 0.0% | Memory: 0 MB");
  EXPECT_EQ(lines[1].substr(0, 8), "PID: 10 ");
  EXPECT_EQ(lines[2].substr(0, 9), "PID: 100 ");
  EXPECT_EQ(lines[3].substr(0, 9), "PID: 101 ");
  EXPECT_EQ(lines[12].substr(0, 8), "PID: 11 ");
  EXPECT_EQ(lines[32].substr(0, 7), "PID: 2 ");    // 1,10,100..109,11,110..119,12,120,13..19,2
  EXPECT_EQ(lines[49].substr(0, 8), "PID: 35 ");
  EXPECT_EQ(text.back(), 'B');
}

TEST(ProcessList, FiguresOfOneLine) {
  struct Case {
    float cpu;
    std::uint64_t memory;
    std::string line;
  };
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

TEST(SystemInfo, SixLines) {
  SystemSnapshot s;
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
  EXPECT_EQ(format_system_info(empty),
            "Sistema: Unknown\nKernel: Unknown\nCPU: 0 cores\nRAM: 0 MB / 0 MB (NaN%)\nSwap: 0 MB / 0 MB\n"
            "Processi attivi: 0");
}

TEST(SystemInfo, LiveSystemLineFormats) {
  auto info = AgentSystem::execute_system_info(json::Json::parse(R"({"ignored": 1})"));
  ASSERT_TRUE(info);
  const std::regex summary(
      "Sistema: [^\n]+\nKernel: [^\n]+\nCPU: [0-9]+ cores\nRAM: [0-9]+ MB / [0-9]+ MB \\([0-9]+\\.[0-9]%\\)\n"
      "Swap: [0-9]+ MB / [0-9]+ MB\nProcessi attivi: [1-9][0-9]*");
  EXPECT_TRUE(std::regex_match(*info, summary)) << *info;

  auto list = AgentSystem::execute_process_list(json::Json::object());
  ASSERT_TRUE(list);
  const std::regex line("PID: [0-9]+ \\| Name: .* \\| CPU: [0-9]+\\.[0-9]% \\| Memory: [0-9]+ MB");
  std::size_t count = 0;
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
