#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/own_tools.hpp"
#include "agent/shell_tool.hpp"

namespace corvane::agent {
namespace {

using namespace std::chrono_literals;

// The login shell reads the user's start-up files; an empty home keeps them out of the timings.
class ShellTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = ::getenv("HOME");
    saved_home_ = h ? h : "";
    char tmpl[] = "/tmp/corvane-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(home_);
  }

 private:
  std::string saved_home_, home_;
};

struct ShellCase {
  const char* command;
  bool success;
  std::string text;  // output, or the error message
};

TEST_F(ShellTool, ExitCodesStreamsAndSignals) {
  const ShellCase cases[] = {
      {"exit 3", false, "Comando fallito (exit 3): "},
      {"echo a; echo b >&2", true, "a\nb\n"},
      {"echo b >&2; echo a", true, "a\nb\n"},  // stdout first whatever the timing
      {"echo out; echo err >&2; exit 7", false, "Comando fallito (exit 7): out\nerr\n"},
      {"kill -TERM $$", false, "Comando fallito (exit -1): "},
      {"", true, ""},
      {"cat; echo fine", true, "fine\n"},  // stdin is the null device
      {"printf '\\xff\\xfeok'", true, "\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"printf 'caff\\xc3\\xa8'", true, "caff\xC3\xA8"},
  };
  for (const auto& c : cases) {
    auto r = run_shell(c.command);
    if (c.success) {
      ASSERT_TRUE(r) << c.command << ": " << r.error().message();
      EXPECT_EQ(*r, c.text) << c.command;
    } else {
      ASSERT_FALSE(r) << c.command;
      EXPECT_EQ(r.error().message(), c.text) << c.command;
    }
  }
}

TEST_F(ShellTool, ParameterMustBeAString) {
  for (const char* p : {"{}", R"({"command": 5})", R"({"command": null})", R"({"cmd": "true"})"}) {
    auto r = execute_shell(json::Json::parse(p));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(), "Parametro 'command' mancante");
  }
}

TEST_F(ShellTool, RunsInTheProcessDirectoryWithItsEnvironment) {
  auto cwd = std::filesystem::current_path().string();
  ::setenv("CORVANE_SHELL_TEST", "valore", 1);
  auto r = run_shell("pwd; echo \"$CORVANE_SHELL_TEST\"");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, cwd + "\nvalore\n");
}

TEST_F(ShellTool, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 1 MiB on each stream, interleaved: a reader of one pipe at a time would stall the child.
  auto r = run_shell("for i in $(seq 1 16); do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; done");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u << 20);
  EXPECT_EQ(r->find('e'), 1u << 20);
  EXPECT_EQ(r->find('o', 1u << 20), std::string::npos);
}

TEST_F(ShellTool, EachStreamIsCappedWithANote) {
  ShellLimits limits;
  limits.max_stream_bytes = 1000;
  auto r = run_shell("head -c 5000 /dev/zero | tr '\\0' o; echo -n err >&2", limits);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, std::string(1000, 'o') + "\n[output troncato: superato il limite di 1000 byte]\nerr");

  // A cut never splits a character.
  limits.max_stream_bytes = 5;
  r = run_shell("printf 'abcd\\xc3\\xa8fgh'", limits);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "abcd\n[output troncato: superato il limite di 5 byte]\n");

  // The default cap is 1 MiB.
  r = run_shell("head -c 1048577 /dev/zero | tr '\\0' o");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string(1 << 20, 'o') + "\n[output troncato: superato il limite di 1 MiB]\n");
}

TEST_F(ShellTool, TimeLimitKillsTheWholeProcessGroup) {
  char tmpl[] = "/tmp/corvane-shell-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ShellLimits limits;
  // Long enough for a busy machine to start the shell and run its first lines.
  limits.time_limit = 5s;
  auto start = std::chrono::steady_clock::now();
  // A grandchild that keeps the pipes open, and one that writes its pid.
  auto r = run_shell("echo partito; (sleep 30; echo tardi) & echo $! > " + dir + "/pid; sleep 30", limits);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Comando interrotto: ancora in esecuzione dopo 5 secondi (limite di tempo superato): partito\n");
  EXPECT_LT(took, 20s);
  std::ifstream in(dir + "/pid");
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Killed with the group (it may linger as a zombie of init for a moment).
  for (int k = 0; k < 100 && ::kill(grandchild, 0) == 0; ++k) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s;
    std::getline(stat, s);
    if (s.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string s;
  std::getline(stat, s);
  EXPECT_TRUE(s.empty() || s.find(") Z") != std::string::npos) << s;
  std::filesystem::remove_all(dir);
}

TEST_F(ShellTool, TimeLimitHoldsForSilentAndEndlessCommands) {
  ShellLimits limits;
  limits.time_limit = 1s;
  limits.max_stream_bytes = 10;
  // One closes its pipes and sleeps; one writes without end.
  auto r = run_shell("exec >&- 2>&-; sleep 30", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Comando interrotto: ancora in esecuzione dopo 1 secondo (limite di tempo superato): ");
  auto start = std::chrono::steady_clock::now();
  limits.time_limit = 5s;  // `yes` must have started and written before the limit
  r = run_shell("yes", limits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Comando interrotto: ancora in esecuzione dopo 5 secondi (limite di tempo superato): y\ny\ny\ny\ny\n"
            "\n[output troncato: superato il limite di 10 byte]\n");
}

TEST_F(ShellTool, MissingBashIsAStartError) {
  const char* old = ::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto r = run_shell("true");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Errore esecuzione comando");
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain()[1], "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::agent
