#include "documents/pdf_text.hpp"

#include <limits.h>
#include <unistd.h>

#include <fmt/format.h>

#include "documents/file_access.hpp"
#include "documents/pdf_text_program.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"
#include "support/os_error.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

namespace {

namespace program = pdf_program;

std::optional<std::string> executable_in(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::string path = dir + "/" + std::string(program::kName);
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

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

std::optional<std::string> pdf_text_program() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string self(exe, n > 0 ? std::size_t(n) : 0);
  if (auto slash = self.rfind('/'); slash != std::string::npos)
    if (auto beside = executable_in(self.substr(0, slash))) return beside;
  return executable_in(CORVANE_PROGRAM_DIR);
}

Result<std::string> pdf_pages_text(const std::string& path) {
  auto file = DocumentFile::open(path);
  if (!file) return fail("Impossibile aprire il PDF: " + file.error().message());
  // Sizes first: nothing of a file past the bound is read.
  if (file->size() > kMaxDocumentFile) return fail(document_file_too_large(kMaxDocumentFile));
  auto reader = pdf_text_program();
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
