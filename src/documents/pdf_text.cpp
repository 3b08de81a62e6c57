#include "documents/pdf_text.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "documents/file_access.hpp"
#include "documents/pdf_text_program.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"
#include "support/os_error.hpp"
#include "support/own_files.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

namespace {

namespace program = pdf_program;

// Both outputs bounded (standard error only drained), and the read's time left.
subprocess::Options bounded_run() {
  subprocess::Options options;
  options.out = {kMaxDocumentText, true};
  options.time_limit = read_time_left();
  return options;
}

// The outcome's error when it was cut short by the read's time limit or the text bound.
std::optional<Error> cut_short(const subprocess::Outcome& run) {
  if (run.timed_out) {
    if (auto late = check_read_deadline(); !late) return late.error();
  }
  if (run.stopped) return document_too_large();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pdf_text_program() { return own_files::find(program::kName, X_OK); }

Result<std::string> pdf_pages_text(const std::string& path) {
  auto file = DocumentFile::open(path);
  if (!file) return fail("Impossibile aprire il PDF: " + file.error().message());
  // Sizes first: nothing of a file past the bound is read.
  if (file->size() > kMaxDocumentFile) return fail(document_file_too_large(kMaxDocumentFile));
  auto found = own_files::locate(program::kName, X_OK);
  if (!found.refused.empty())
    return fail(fmt::format("Impossibile aprire il PDF: programma {} rifiutato ({})", program::kName, found.refused));
  auto& reader = found.path;
  if (!reader) return fail(fmt::format("Impossibile aprire il PDF: programma {} non trovato", program::kName));
  if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
  // The program reads the file through the descriptor opened and checked here.
  subprocess::Options options = bounded_run();
  options.in = file->fd();
  auto run = subprocess::run({*reader, "--pages", path}, options);
  if (!run) return fail("Impossibile aprire il PDF: " + os_error_text(run.error()));
  if (auto cut = cut_short(*run)) return fail(std::move(*cut));
  auto code = run->exit_code();
  if (code == 0) return std::move(run->out.data);
  if (code == program::kLocked) return fail("PDF protetto da password");
  if (code == program::kOutOfMemory) return fail(document_out_of_memory());
  // Not loadable, or the library ended it (a crash on a damaged file stays in there).
  return fail("PDF danneggiato o non valido");
}

Result<std::string> run_pdftotext(const std::string& path) {
  auto wrapper = pdf_text_program();
  if (!wrapper) return fail("pdftotext non riuscito");
  if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
  auto run = subprocess::run({*wrapper, "--exec", "pdftotext", "-layout", "-nopgbrk", path, "-"}, bounded_run());
  if (run)
    if (auto cut = cut_short(*run)) return fail(std::move(*cut));
  if (!run || run->exit_code() != 0) return fail("pdftotext non riuscito");
  std::string text = unicode::to_valid_utf8(run->out.data);
  if (auto ok = check_document_text(text.size()); !ok) return fail(ok.error());  // replacements are longer
  return text;
}

}  // namespace corvane::documents
