// Wall time of scan_network over a /24 where nothing answers, against one probe of one
// silent host of that network (the time-out every subnet probe of the scan waits for),
// measured in the same run, the two alternating after a warm-up round. Runs itself inside
// a private network namespace with a veth pair whose far end holds no address, so every
// subnet probe waits for its full time-out. Target: the scan of 254 hosts costs at most
// 1.10 times one probe (the probes run side by side).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "model_servers/server_probe.hpp"
#include "paired.hpp"

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("CORVANE_BENCH_NETNS")) {
    std::string rounds_arg = argc > 1 ? argv[1] : "5";
    execlp("unshare", "unshare", "--net", "--fork", "--", "env", "CORVANE_BENCH_NETNS=1", argv[0], rounds_arg.c_str(),
           nullptr);
    std::perror("unshare");
    return 1;
  }
  // Only in the namespace unshare made for it: one that holds nothing but loopback.
  const char* setup =
      "[ \"$(ip -o link show | wc -l)\" = 1 ] && ip link set lo up && ip link add bench0 type veth peer name bench1 && "
      "ip addr add 10.99.0.1/24 dev bench0 && ip link set bench0 up && ip link set bench1 up && "
      // The reference host needs no address resolution, whose failures the kernel remembers
      // between rounds: its SYNs go out to a link address nobody holds.
      "ip neigh replace 10.99.0.77 lladdr 02:00:00:00:00:77 dev bench0 nud permanent";
  if (std::system(setup) != 0) {
    std::fprintf(stderr, "could not set up the test link in a namespace of its own\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::size_t found = 0;
  auto pairs = bench::run_pairs(
      rounds,
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        found += corvane::model_servers::scan_network([] { return std::optional<std::string>("10.99.0.1"); }).size();
        return seconds_since(t0);
      },
      [] {
        auto t0 = std::chrono::steady_clock::now();
        if (corvane::model_servers::check_server("http://10.99.0.77:11434")) std::fprintf(stderr, "a silent host answered\n");
        return seconds_since(t0);
      });
  auto ms = [](double s) { return s * 1000; };
  fmt::print("{} rounds after a warm-up, the two sides alternating ({} servers found):\n", rounds, found);
  fmt::print("  scan_network, 254 silent hosts:      {} ms\n", bench::spread(bench::side(pairs, true, ms)));
  fmt::print("  one probe of one silent host:        {} ms\n", bench::spread(bench::side(pairs, false, ms)));
  fmt::print("  ratio scan/one probe per round: {} (target: median <= 1.10)\n",
             bench::spread(bench::ratios(pairs, [](double s) { return s; }), 2));
  return 0;
}
