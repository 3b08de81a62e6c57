#pragma once
// Attachment text for the page: `read_file` and the extractor behind it.
#include <string>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::documents {

// The file's text chosen by extension: PDF (pdftotext as fallback), XLSX/XLS/ODS sheets,
// TXT/CSV/MD as UTF-8 unchanged.
Result<std::string> extract_text_from_file(const std::string& path);

// The body of `read_file`: the array [name, text], or one error text.
Result<json::Json> read_file(const std::string& path);

}  // namespace corvane::documents
