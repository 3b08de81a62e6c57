#pragma once
// The agent's document loaders and the extractive summary of `document_summarize`.
#include <string>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::documents {

// The text of word/document.xml with every tag turned into a space, folded to one
// line. Entities stay as written in the XML. The path has been checked
// (check_document_path): the archive library would block on a named pipe.
Result<std::string> extract_text_from_docx(const std::string& path);

// Every tag ("<" then one or more characters other than ">" then ">") replaced by " ".
std::string replace_tags_with_spaces(std::string_view xml);

// The report: statistics, then the highest-scoring sentences in document order.
Result<std::string> execute_document_summarize(const json::Json& parameters);

}  // namespace corvane::documents
