// read_file on a 200-page text PDF against `pdftotext -layout -nopgbrk` on the same
// file, the two alternating after a warm-up round. Target: read_file at most 1.2 times
// the program's time.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/extraction.hpp"
#include "../tests/fixtures/pdf_writer.hpp"
#include "paired.hpp"

namespace {

std::string make_pdf(int pages, int lines) {
  std::vector<std::string> texts;
  for (int p = 0; p < pages; ++p) {
    std::string page;
    for (int l = 0; l < lines; ++l) {
      if (l) page += '\n';
      page += fmt::format("Pagina {} riga {}: testo di prova con parole, numeri 12.5 e colonne    A    B", p + 1, l + 1);
    }
    texts.push_back(std::move(page));
  }
  return corvane::testing::pdf_bytes(texts);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_pdftotext(const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execlp("pdftotext", "pdftotext", "-layout", "-nopgbrk", path.c_str(), "-", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-pdf").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/200-pagine.pdf";
  std::ofstream(path, std::ios::binary) << make_pdf(200, 55);

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::size_t chars = 0;
  auto pairs = bench::run_pairs(
      rounds,
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        auto r = corvane::documents::read_file(path);
        double s = seconds_since(t0);
        if (!r) {
          std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
          std::exit(1);
        }
        chars = (*r)[1].get<std::string>().size();
        return s;
      },
      [&] { return run_pdftotext(path); });
  auto ms = [](double s) { return s * 1000; };
  fmt::print("{} rounds after a warm-up, the two sides alternating:\n", rounds);
  fmt::print("  read_file, 200-page PDF ({} bytes of text): {} ms\n", chars, bench::spread(bench::side(pairs, true, ms)));
  fmt::print("  pdftotext -layout -nopgbrk, same file:      {} ms\n", bench::spread(bench::side(pairs, false, ms)));
  fmt::print("  ratio read_file/pdftotext per round: {} (target <= 1.20)\n",
             bench::spread(bench::ratios(pairs, [](double s) { return s; }), 2));
  std::filesystem::remove_all(dir);
  return 0;
}
