#pragma once
// PDF text through poppler, and the pdftotext fallback program.
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace corvane::documents {

// The text of every page whose extraction succeeds, in page order, each followed by
// "\n". Fails when the file cannot be opened or loaded (damaged, not a PDF, locked),
// or when the pages together pass the document text bound.
Result<std::string> pdf_pages_text(const std::string& path);

// Runs `pdftotext -layout -nopgbrk PATH -` (looked up on PATH, no shell) and waits for
// it; its standard output as UTF-8 (invalid sequences replaced) when it exited with 0.
// Fails when it could not start or failed, and stops it once its output passes the
// document text bound (that error is the bound's own).
Result<std::string> run_pdftotext(const std::string& path);

}  // namespace corvane::documents
