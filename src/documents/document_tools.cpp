#include "documents/document_tools.hpp"

namespace corvane::documents {

Result<std::string> document_summarize(const json::Json&) {
  return fail("Riassunto dei documenti non ancora disponibile in questa versione");
}
Result<std::string> excel_improve(const json::Json&) {
  return fail("Analisi dei fogli di calcolo non ancora disponibile in questa versione");
}
Result<std::string> word_improve(const json::Json&) {
  return fail("Analisi dei documenti Word non ancora disponibile in questa versione");
}

}  // namespace corvane::documents
