// read_file on a 200-page text PDF (its pages read by the child corvane-pdf-text, started
// for the read) against the plain poppler page loop on the same file in this process (the
// file read into memory, every page's text in physical layout, joined), the two
// alternating after a warm-up round. Target: read_file at most 1.2 times the plain loop's
// time.
#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

// What read_file builds on, and nothing more: load, then each page's text.
double poppler_loop(const std::string& path, std::size_t& chars) {
  auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), int(data.size())));
  if (!doc) {
    std::fprintf(stderr, "poppler could not load the file\n");
    std::exit(1);
  }
  std::string out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    out.append(utf8.data(), utf8.size());
  }
  chars = out.size();
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-pdf").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/200-pagine.pdf";
  std::ofstream(path, std::ios::binary) << make_pdf(200, 55);

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::size_t chars = 0, loop_chars = 0;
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
      [&] { return poppler_loop(path, loop_chars); });
  auto ms = [](double s) { return s * 1000; };
  fmt::print("{} rounds after a warm-up, the two sides alternating:\n", rounds);
  fmt::print("  read_file, 200-page PDF ({} bytes of text): {} ms\n", chars, bench::spread(bench::side(pairs, true, ms)));
  fmt::print("  poppler page loop, same file ({} bytes):     {} ms\n", loop_chars,
             bench::spread(bench::side(pairs, false, ms)));
  fmt::print("  ratio read_file/poppler loop per round: {} (target: median <= 1.20)\n",
             bench::spread(bench::ratios(pairs, [](double s) { return s; }), 2));
  std::filesystem::remove_all(dir);
  return 0;
}
