/*
 * Exposes three agent tools that read office documents, each run through `bounded`. That wrapper
 * sets a ReadDeadline from the endpoints' document limit and runs the body under `guard_memory`. A
 * too-large cause found in a failure then replaces the tool's own error. `excel_report` checks the
 * path, picks a reader by the lowercased extension, opens the workbook and hands it to the
 * analysis. `tools()` lists the tool rows with their parameter descriptions.
 */
#include "documents/document_tools.hpp"

#include "documents/excel_analysis.hpp"
#include "documents/file_access.hpp"
#include "documents/read_deadline.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/summary.hpp"
#include "documents/text_limit.hpp"
#include "documents/word_analysis.hpp"
#include "support/endpoints_and_limits.hpp"
#include "tools/tool_params.hpp"

namespace corvane::documents {

namespace {
// A document over the text bound, one that exhausts memory, or one still being read at
// the time limit is reported as that, not hidden behind the tool's outer message. The
// agent lock is held meanwhile, so the limit bounds how long every agent command waits.
template <class F>
Result<std::string> bounded(F&& body) {
  // Constructed before the body and destroyed after it, so its lifetime spans the whole read.
  ReadDeadline deadline(endpoints().document_limit);
  auto r = guard_memory(std::forward<F>(body));
  if (!r)
    if (auto big = document_too_large_cause(r.error())) return fail(std::move(*big));
  return r;
}

Result<std::string> excel_report(const std::string& path) {
  // Lowercased, so `.XLSX` and `.xlsx` pick the same reader; an unknown extension leaves `kind`
  // empty.
  const std::string ext = to_lower(extension_of(path));
  const auto kind = workbook_kind(ext);
  // A missing workbook is left to its reader.
  if (auto ok = check_document_path(path, {.directory = kind ? std::optional(workbook_directory_error(*kind)) : std::nullopt});
      !ok)
    return fail(ok.error());
  // Checked after the path, so a bad path is reported before an unsupported format.
  if (!kind) return fail("Formato non supportato per Excel: " + ext);
  auto book = open_workbook(path, *kind);
  if (!book) return fail(book.error());
  return analyze_excel_with_workbook(std::move(*book));
}
}  // namespace

Result<std::string> document_summarize(const json::Json& parameters) {
  return bounded([&] { return execute_document_summarize(parameters); });
}

Result<std::string> excel_improve(const json::Json& parameters) {
  // The path is read outside `bounded`, so a missing parameter fails without starting a deadline.
  auto path = tools::required_text(parameters, "path");
  if (!path) return fail(path.error());
  return bounded([&] { return context(excel_report(*path), "Impossibile analizzare il file Excel: " + *path); });
}

Result<std::string> word_improve(const json::Json& parameters) {
  return bounded([&] { return execute_word_improve(parameters); });
}

std::vector<tools::ToolRow> tools() {
  return {
      {.definition = {
           .name = "document_summarize",
           .description = "Crea un riassunto compatto di un documento di testo, PDF, Excel o Word.",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso del file da riassumere", .required = true},
               {.name = "max_sentences", .param_type = "integer",
                .description = "Numero massimo di frasi nel riassunto (default 5)", .required = false},
           },
           .dangerous = false,
       },
       .body = document_summarize},
      {.definition = {
           .name = "excel_improve",
           .description = "Analizza un file Excel e suggerisce miglioramenti (metriche, grafici, pulizia dati).",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso del file Excel (.xlsx o .xls)", .required = true},
           },
           .dangerous = false,
       },
       .body = excel_improve},
      {.definition = {
           .name = "word_improve",
           .description = "Analizza un documento Word (.docx) e propone miglioramenti di stile e leggibilità.",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso del file Word", .required = true},
           },
           .dangerous = false,
       },
       .body = word_improve},
  };
}

}  // namespace corvane::documents
