// Writes a test PDF to standard output, so the Python tests make their PDFs as the C++
// ones do:
//   make_pdf PAGE_TEXT...                  one page per argument (an empty argument gives
//                                          a page without text)
//   make_pdf --nested-forms LEVELS TIMES   one page of nested forms (nested_forms_pdf)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fixtures/pdf_writer.hpp"

int main(int argc, char** argv) {
  std::string pdf;
  if (argc == 4 && std::strcmp(argv[1], "--nested-forms") == 0) {
    pdf = corvane::testing::nested_forms_pdf(std::atoi(argv[2]), std::atoi(argv[3]));
  } else {
    std::vector<std::string> pages(argv + 1, argv + argc);
    pdf = corvane::testing::pdf_bytes(pages);
  }
  return std::fwrite(pdf.data(), 1, pdf.size(), stdout) == pdf.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
