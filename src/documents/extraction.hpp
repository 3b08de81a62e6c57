#pragma once
// Attachment text for the page: `read_file` and the extractor behind it.
#include <chrono>
#include <string>

#include "support/endpoints_and_limits.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::documents {

// The file's text chosen by extension: PDF (pdftotext as fallback), XLSX/XLS/ODS sheets,
// TXT/CSV/MD as UTF-8 unchanged. The path has been checked (check_document_path).
Result<std::string> extract_text_from_file(const std::string& path);

// The body of `read_file`: the array [name, text], or one error text. The whole read
// within `limit` (the endpoint setting document_limit; by default the shipped one).
Result<json::Json> read_file(const std::string& path, std::chrono::milliseconds limit = Endpoints{}.document_limit);

}  // namespace corvane::documents
