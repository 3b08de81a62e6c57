#include "documents/pdf_text.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "documents/file_access.hpp"
#include "documents/text_limit.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

namespace {

// poppler reports syntax problems on stderr; the caller gets its own message instead.
void quiet(const std::string&, void*) {}

}  // namespace

Result<std::string> pdf_pages_text(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });

  auto file = DocumentFile::open(path);
  if (!file) return fail("Impossibile aprire il PDF: " + file.error().message());
  // Sizes first: nothing of a file past the bound is read.
  if (file->size() > kMaxDocumentFile) return fail(document_file_too_large(kMaxDocumentFile));
  // The library reads the file itself, as it needs it, through the descriptor opened and
  // checked here (the path could be swapped for a pipe in between).
  const std::string own = fmt::format("/proc/self/fd/{}", file->fd());
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file(::access(own.c_str(), R_OK) == 0 ? own : path));
  if (!doc) return fail("PDF danneggiato o non valido");
  if (doc->is_locked()) return fail("PDF protetto da password");

  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    // poppler ends a page with its last line break and a form feed; the page's own
    // text is what lies before them.
    if (text.ends_with('\f')) text.remove_suffix(1);
    if (text.ends_with('\n')) text.remove_suffix(1);
    out.append(text);
    out += '\n';
    // Pages may share one content stream: a small file can repeat its text many times.
    if (auto ok = check_document_text(out.size()); !ok) return fail(ok.error());
  }
  return out;
}

Result<std::string> run_pdftotext(const std::string& path) {
  subprocess::Options options;
  // Standard error is only drained; the output past the bound stops the program.
  options.out = {kMaxDocumentText, true};
  auto run = subprocess::run({"pdftotext", "-layout", "-nopgbrk", path, "-"}, options);
  if (run && run->stopped) return fail(document_too_large());
  if (!run || run->exit_code() != 0) return fail("pdftotext non riuscito");
  std::string text = unicode::to_valid_utf8(run->out.data);
  if (auto ok = check_document_text(text.size()); !ok) return fail(ok.error());  // replacements are longer
  return text;
}

}  // namespace corvane::documents
