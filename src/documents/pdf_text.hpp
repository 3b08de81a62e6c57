#pragma once
// PDF text through the PDF reader program (pdf_text_program.hpp), and the pdftotext
// fallback run through it. Both are bounded by the read's time limit (read_deadline.hpp)
// and by the document text bound.
#include <optional>
#include <string>

#include "support/error.hpp"

namespace corvane::documents {

// The text of every page whose extraction succeeds, in page order, each followed by
// "\n". Fails when the file cannot be opened or loaded (damaged, not a PDF, locked),
// when the pages together pass the document text bound, when the library reaches the
// program's memory cap, or when the read's time is up.
Result<std::string> pdf_pages_text(const std::string& path);

// Runs `pdftotext -layout -nopgbrk PATH -` (looked up on PATH, no shell) and waits for
// it; its standard output as UTF-8 (invalid sequences replaced) when it exited with 0.
// Fails when it could not start or failed, and stops it once its output passes the
// document text bound or the read's time is up (those errors are the bounds' own).
Result<std::string> run_pdftotext(const std::string& path);

// The program's path: beside the running executable, else in the folder the build put
// it in; nullopt when neither holds it.
std::optional<std::string> pdf_text_program();

}  // namespace corvane::documents
