// corvane-pdf-text: see pdf_text_program.hpp. It links the PDF library and nothing of the
// app, so that only this process ever loads it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "documents/pdf_text_program.hpp"

namespace {

namespace program = corvane::documents::pdf_program;

void cap_memory() {
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0) {
    if (as.rlim_cur == RLIM_INFINITY || as.rlim_cur > program::kAddressSpace) as.rlim_cur = program::kAddressSpace;
    ::setrlimit(RLIMIT_AS, &as);
  }
  // A library that aborts at the cap writes no core file.
  rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
}

// poppler reports syntax problems on stderr; the app gives its own message instead.
void quiet(const std::string&, void*) {}

int pages(const char* path) {
  poppler::set_debug_error_function(quiet, nullptr);
  // The descriptor the app opened and checked (the path could have been swapped since).
  const char* own = "/proc/self/fd/0";
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(::access(own, R_OK) == 0 ? own : path));
  if (!doc) return program::kDamaged;
  if (doc->is_locked()) return program::kLocked;
  const int count = doc->pages();
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    // poppler ends a page with its last line break and a form feed; the page's own
    // text is what lies before them.
    if (text.ends_with('\f')) text.remove_suffix(1);
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Page by page: the app stops this program once the text passes its bound.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF)
      return program::kDamaged;
  }
  return std::fflush(stdout) == 0 ? 0 : program::kDamaged;
}

}  // namespace

int main(int argc, char** argv) {
  cap_memory();
  if (argc == 3 && std::strcmp(argv[1], "--pages") == 0) {
    try {
      return pages(argv[2]);
    } catch (const std::bad_alloc&) {
      return program::kOutOfMemory;
    } catch (const std::length_error&) {
      return program::kOutOfMemory;
    }
  }
  if (argc >= 3 && std::strcmp(argv[1], "--exec") == 0) {
    ::execvp(argv[2], argv + 2);
    return program::kCannotRun;
  }
  std::fprintf(stderr, "usage: %s --pages PATH | --exec PROGRAM ARG...\n", argv[0]);
  return program::kUsage;
}
