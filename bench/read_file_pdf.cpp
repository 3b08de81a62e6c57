// read_file on a 200-page text PDF against `pdftotext -layout -nopgbrk` on the same
// file, in the same run. Target: read_file at most 1.2 times the program's time.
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-pdf").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/200-pagine.pdf";
  std::ofstream(path, std::ios::binary) << make_pdf(200, 55);

  const int rounds = 7;
  std::vector<double> ours, theirs;
  std::size_t chars = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = corvane::documents::read_file(path);
    ours.push_back(seconds_since(t0));
    if (!r) {
      std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
      return 1;
    }
    chars = (*r)[1].get<std::string>().size();
    theirs.push_back(run_pdftotext(path));
  }
  double a = median(ours), b = median(theirs);
  fmt::print("read_file, 200-page PDF ({} bytes of text): median {:.1f} ms over {} rounds\n", chars, a * 1000, rounds);
  fmt::print("pdftotext -layout -nopgbrk, same file:      median {:.1f} ms\n", b * 1000);
  fmt::print("ratio read_file / pdftotext: {:.2f} (target <= 1.20): {}\n", a / b, a / b <= 1.2 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
