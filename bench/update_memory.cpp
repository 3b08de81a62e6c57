// update_conversation_in_memory as the app meets it after every answer: one process, a memory
// store of 1,000 conversations x 50 messages (about 25 MB), the command run through the store's
// command table again and again, each time with a changed conversation; against a durable
// write of the same bytes that shares none of the store's code (the file's text, read
// beforehand, written to a new file in the same folder in 1 MiB pieces with write(2), flushed
// with fsync, renamed over the file and the folder flushed). The two take turns going first,
// after a warm-up round; the first update of the process, which reads the store, is printed
// on its own. Target: the update at most 2 times the durable write (median of the per-round
// ratios).
//   bench-update_memory [ROUNDS]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory_fixture.hpp"
#include "paired.hpp"

using namespace corvane;
namespace fs = std::filesystem;
namespace ls = corvane::local_storage;

namespace {

using bench::invoke;
using bench::messages;
using bench::messages_json;
using bench::sentence;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The floor: the bytes written durably into place with plain system calls.
double durable_write(const fs::path& target, const std::string& bytes) {
  const fs::path tmp = target.parent_path() / ".floor.tmp";
  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::exit(1);
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
    if (n <= 0) std::exit(1);
    at += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) std::exit(1);
  int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  char tmpl[] = "/tmp/corvane-bench-update-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  const fs::path file = base / "Corvane" / "memory.json";
  {
    ls::LocalMemory m;
    for (int i = 0; i < 1000; ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
      m.conversations.push_back({id, sentence(i, 0).substr(0, 50) + "...", messages(i),
                                 *ls::parse_rfc3339("2026-02-25T06:13:20.123456789Z"),
                                 *ls::parse_rfc3339("2026-02-26T09:59:59.500Z"),
                                 i % 3 ? std::optional<std::string>("llama3.1:8b") : std::nullopt});
    }
    if (!ls::save_memory(m)) return 1;
  }
  const char* id = "000001f4-0000-4000-8000-0000000001f4";  // conversation 500
  int version = 0;
  auto update = [&] {
    json::Json args = json::Json::object();
    args["id"] = id;
    args["messages"] = messages_json(5000 + version++);
    auto t0 = std::chrono::steady_clock::now();
    auto a = invoke("update_conversation_in_memory", args);
    double ms = ms_since(t0);
    if (!a) {
      std::fprintf(stderr, "update failed: %s\n", a.error().c_str());
      std::exit(1);
    }
    return ms;
  };
  const double first = update();
  const auto size = fs::file_size(file);
  auto pairs = bench::run_pairs(rounds, update, [&] {
    std::string bytes = read_text(file);  // the file as it is now, read beforehand
    return durable_write(file, bytes);
  });
  std::vector<double> ours, floor, ratio;
  for (auto& [a, b] : pairs) {
    ours.push_back(a);
    floor.push_back(b);
    ratio.push_back(a / b);
  }
  double load[3];
  ::getloadavg(load, 3);
  fmt::print("memory.json: 1000 conversations x 50 messages, {:.1f} MB; {} rounds after a warm-up, the two sides "
             "taking turns; load average {:.2f}\n", size / 1e6, rounds, load[0]);
  fmt::print("  the process's first update (it reads the store): {:.1f} ms\n", first);
  fmt::print("  update_conversation_in_memory:                   {} ms\n", bench::spread(ours));
  fmt::print("  durable write and rename of the same bytes:      {} ms\n", bench::spread(floor));
  fmt::print("  ratio update/durable write per round: {} (target: median at most 2.00): {}\n",
             bench::spread(ratio, 2), bench::median(ratio) <= 2.0 ? "met" : "MISSED");
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
