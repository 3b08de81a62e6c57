/*
 * Turns an attachment path into its text. read_file checks the path and hands it to
 * extract_text_from_file, which picks a reader by the lower-cased extension; the text comes back
 * as the JSON array [name, text]. A PDF goes to the page reader first and to pdftotext only when
 * that gives blank text. A workbook or PDF that gives only white space becomes an error, and every
 * failure comes back as one message with a prefix for the page.
 */
#include "documents/extraction.hpp"

#include "documents/file_access.hpp"
#include "documents/pdf_text.hpp"
#include "documents/read_deadline.hpp"
#include "documents/sheet_text.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

namespace {

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

Result<std::string> pdf_text(const std::string& path) {
  auto text = pdf_pages_text(path);
  // A failing page reader ends the read: only blank text, not an error, leads on to pdftotext.
  if (!text) return text;
  if (!blank(*text)) return text;
  auto fallback = run_pdftotext(path);
  if (fallback && !blank(*fallback)) return std::move(*fallback);
  // Of the fallback's own errors only the document size bound is passed on; any other is replaced
  // by the message below.
  if (!fallback && is_document_too_large(fallback.error())) return fallback;
  return fail("Impossibile estrarre testo dal PDF. Il file potrebbe contenere solo immagini o testo protetto.");
}

Result<std::string> attachment_workbook_text(const std::string& path, WorkbookKind kind) {
  auto out = workbook_text(path, kind, DecimalStyle::Shortest);
  // Text that is only white space counts as an empty file; reader errors pass through unchanged.
  if (out && blank(*out)) return fail("Il file è vuoto");
  return out;
}

}  // namespace

Result<std::string> extract_text_from_file(const std::string& path) {
  const std::string ext = extension_of(path);
  // Matching uses the lower-cased extension, so "PDF" and "Pdf" both read as PDF, while the
  // refusal quotes the extension as written.
  const std::string lower = to_lower(ext);
  if (lower == "pdf") return pdf_text(path);
  if (lower == "xlsx") return attachment_workbook_text(path, WorkbookKind::Xlsx);
  if (lower == "xls") return attachment_workbook_text(path, WorkbookKind::Xls);
  if (lower == "ods") return attachment_workbook_text(path, WorkbookKind::Ods);
  if (lower == "txt" || lower == "csv" || lower == "md") return read_utf8_file(path);
  return fail("Formato file non supportato: " + ext);
}

Result<json::Json> read_file(const std::string& path, std::chrono::milliseconds limit) {
  // Any ".." substring is refused, also one inside a name such as "a..b.txt".
  if (path.find("..") != std::string::npos) return fail("Path non valido: directory traversal non permesso");
  const auto book = workbook_kind(to_lower(extension_of(path)));
  if (auto ok = check_document_path(path, {.missing = "File non trovato: " + path,
                                           .directory = book ? std::optional(workbook_directory_error(*book)) : std::nullopt,
                                           .outer = "Errore lettura file: "});
      !ok)
    return fail(ok.error());
  std::string name = last_component(path).value_or("file");
  // The deadline object stays in scope for the whole extraction below.
  ReadDeadline deadline(limit);
  auto text = guard_memory([&] { return extract_text_from_file(path); });
  if (!text) {
    // The bound's (or the time limit's) own words, however deep a reader wrapped them.
    Error why = document_too_large_cause(text.error()).value_or(text.error());
    return fail("Errore lettura file: " + why.message());
  }
  // The bound holds for the answer as it is handed over, where a control character takes
  // six bytes and a quote two: ["name","text"].
  const std::size_t written = json::written_string_size(name) + json::written_string_size(*text) + 3;
  // With name "a" and text "b" the sum is 3 + 3 + 3 = 9, the length of ["a","b"]; the array is
  // built only after this check passes.
  if (auto ok = check_document_text(written); !ok) return fail("Errore lettura file: " + ok.error().message());
  json::Json out = json::Json::array();
  out.push_back(std::move(name));
  out.push_back(std::move(*text));
  return out;
}

}  // namespace corvane::documents
