// Wall time of scan_network over a /24 where nothing answers, against the 1.5 s probe
// time-out. Runs itself inside a private network namespace with a veth pair whose far
// end holds no address, so every subnet probe waits for its full time-out.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/server_probe.hpp"

int main(int argc, char** argv) {
  if (!std::getenv("CORVANE_BENCH_NETNS")) {
    std::string rounds_arg = argc > 1 ? argv[1] : "3";
    execlp("unshare", "unshare", "--net", "--fork", "--", "env", "CORVANE_BENCH_NETNS=1", argv[0], rounds_arg.c_str(),
           nullptr);
    std::perror("unshare");
    return 1;
  }
  const char* setup =
      "ip link set lo up && ip link add bench0 type veth peer name bench1 && "
      "ip addr add 10.99.0.1/24 dev bench0 && ip link set bench0 up && ip link set bench1 up";
  if (std::system(setup) != 0) {
    std::fprintf(stderr, "could not set up the test link\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const double probe = 1.5;
  double worst = 0, total = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto found = corvane::chat::scan_network([] { return std::optional<std::string>("10.99.0.1"); });
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("round %d: %.3f s (%.2f probe times), %zu found\n", i + 1, s, s / probe, found.size());
    worst = std::max(worst, s);
    total += s;
  }
  std::printf("scan_network, 254 silent hosts: mean %.3f s, worst %.3f s = %.2f probe times (target <= 2.20)\n",
              total / rounds, worst, worst / probe);
  return 0;
}
