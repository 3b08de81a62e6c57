// Writes the tests' text PDF to standard output, one page per argument (an empty argument
// gives a page without text), so the Python tests make their PDFs as the C++ ones do.
//   make_pdf PAGE_TEXT...
#include <cstdio>
#include <string>
#include <vector>

#include "../fixtures/pdf_writer.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> pages(argv + 1, argv + argc);
  const std::string pdf = corvane::testing::pdf_bytes(pages);
  return std::fwrite(pdf.data(), 1, pdf.size(), stdout) == pdf.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
