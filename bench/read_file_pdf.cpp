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

namespace {

std::string make_pdf(int pages, int lines) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    kids += fmt::format("{} 0 R ", 4 + 2 * p);
    objs.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * p));
    std::string s = "BT /F1 10 Tf 40 760 Td 13 TL\n";
    for (int l = 0; l < lines; ++l)
      s += fmt::format("(Pagina {} riga {}: testo di prova con parole, numeri 12.5 e colonne    A    B) Tj T*\n", p + 1, l + 1);
    s += "ET";
    objs.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", s.size(), s));
  }
  objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objs[i]);
  }
  std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objs.size() + 1);
  for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objs.size() + 1, xref);
  return out;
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
