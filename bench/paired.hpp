#pragma once
// Paired figures for the C++ benchmarks, as bench/paired.py gives them: within every round
// the two sides run one after the other, the side that goes first alternating from round to
// round; the first round is a warm-up and is not counted; each counted round gives a ratio.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

template <class Ours, class Theirs>
auto run_pairs(int rounds, Ours&& ours, Theirs&& theirs) {
  using A = decltype(ours());
  using B = decltype(theirs());
  std::vector<std::pair<A, B>> pairs;
  for (int k = 0; k <= rounds; ++k) {
    A a{};
    B b{};
    if (k % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    if (k) pairs.emplace_back(std::move(a), std::move(b));
  }
  return pairs;
}

// The same for any number of sides: the side that goes first moves on by one from round to
// round. Each counted round gives every side's figure, in the order of `sides`.
template <class F>
std::vector<std::vector<decltype(std::declval<F&>()())>> run_turns(int rounds, std::vector<F>& sides) {
  using R = decltype(std::declval<F&>()());
  std::vector<std::vector<R>> turns;
  const std::size_t n = sides.size();
  for (int k = 0; k <= rounds; ++k) {
    std::vector<R> results(n);
    for (std::size_t s = 0; s < n; ++s) {
      const std::size_t i = (static_cast<std::size_t>(k) + s) % n;
      results[i] = sides[i]();
    }
    if (k) turns.push_back(std::move(results));
  }
  return turns;
}

// Side a's figure over side b's, per round of run_turns.
template <class R, class F>
std::vector<double> ratios(const std::vector<std::vector<R>>& turns, std::size_t a, std::size_t b, F&& figure) {
  std::vector<double> out;
  for (const auto& t : turns) out.push_back(figure(t[a]) / figure(t[b]));
  return out;
}

// One side's figures, per round of run_turns.
template <class R, class F>
std::vector<double> side(const std::vector<std::vector<R>>& turns, std::size_t i, F&& figure) {
  std::vector<double> out;
  for (const auto& t : turns) out.push_back(figure(t[i]));
  return out;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "min A, median B, max C".
inline std::string spread(const std::vector<double>& v, int digits = 1) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return fmt::format("min {:.{}f}, median {:.{}f}, max {:.{}f}", *lo, digits, median(v), digits, *hi, digits);
}

template <class A, class B, class F>
std::vector<double> ratios(const std::vector<std::pair<A, B>>& pairs, F&& figure) {
  std::vector<double> out;
  for (const auto& [a, b] : pairs) out.push_back(figure(a) / figure(b));
  return out;
}

template <class A, class B, class F>
std::vector<double> side(const std::vector<std::pair<A, B>>& pairs, bool first, F&& figure) {
  std::vector<double> out;
  for (const auto& [a, b] : pairs) out.push_back(first ? figure(a) : figure(b));
  return out;
}

// A child process with its standard input and output on pipes; `env` is added to ours.
struct Child {
  pid_t pid;
  int in;   // its standard input
  int out;  // its standard output
};
inline Child spawn(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

// A program that stays up for every round: each line written to it runs one measurement,
// and it answers one line (its figures).
class Peer {
 public:
  explicit Peer(std::vector<std::string> argv) : child_(spawn(std::move(argv))) {
    to_ = fdopen(child_.in, "w");
    from_ = fdopen(child_.out, "r");
  }
  ~Peer() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    waitpid(child_.pid, &status, 0);
  }
  std::string ask(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
    char buf[256];
    if (!std::fgets(buf, sizeof buf, from_)) {
      std::fprintf(stderr, "the reference program ended\n");
      std::exit(1);
    }
    return buf;
  }

 private:
  Child child_;
  std::FILE* to_;
  std::FILE* from_;
};

}  // namespace bench
