#include "documents/document_tools.hpp"

#include "agent/tool_params.hpp"
#include "documents/excel_analysis.hpp"
#include "documents/file_access.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/summary.hpp"
#include "documents/text_limit.hpp"
#include "documents/word_analysis.hpp"

namespace corvane::documents {

namespace {
// A document over the text bound, or one that exhausts memory, is reported as that,
// not hidden behind the tool's outer message.
template <class F>
Result<std::string> bounded(F&& body) {
  auto r = guard_memory(std::forward<F>(body));
  if (!r)
    if (auto big = document_too_large_cause(r.error())) return fail(std::move(*big));
  return r;
}

Result<std::string> excel_report(const std::string& path) {
  if (auto regular = refuse_special_file(path); !regular) return fail(regular.error());
  const std::string ext = to_lower(extension_of(path));
  WorkbookKind kind;
  if (ext == "xlsx") kind = WorkbookKind::Xlsx;
  else if (ext == "xls") kind = WorkbookKind::Xls;
  else if (ext == "ods") kind = WorkbookKind::Ods;
  else return fail("Formato non supportato per Excel: " + ext);
  auto book = open_workbook(path, kind);
  if (!book) return fail(book.error());
  return agent::analyze_excel_with_workbook(std::move(*book));
}
}  // namespace

Result<std::string> document_summarize(const json::Json& parameters) {
  return bounded([&] { return agent::execute_document_summarize(parameters); });
}

Result<std::string> excel_improve(const json::Json& parameters) {
  auto path = agent::required_text(parameters, "path");
  if (!path) return fail(path.error());
  return bounded([&] { return context(excel_report(*path), "Impossibile analizzare il file Excel: " + *path); });
}

Result<std::string> word_improve(const json::Json& parameters) {
  return bounded([&] { return agent::execute_word_improve(parameters); });
}

}  // namespace corvane::documents
