/*
 * Builds the Excel improvement report and two helpers it uses. `analyze_excel_with_workbook` walks
 * the sheets in order, checking the read deadline before each. A sheet with an earlier sheet's
 * cells repeats that sheet's lines; any other is measured from its cell blocks (rows, columns,
 * fill ratio, numeric columns, text) and given tips. After each sheet the report's size is checked
 * against the document text bound.
 */
#include "documents/excel_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "documents/number_format.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"
#include "support/ascii.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

using namespace corvane::documents;

// Bijective base 26: 0 gives A, 25 Z, 26 AA (26 % 26 = 0 → A, then 26 / 26 - 1 = 0 → A), 27 AB,
// 701 ZZ.
std::string column_letters(std::size_t p) {
  std::string out;
  for (;;) {
    // Digits are found least significant first, so each goes in front of the earlier ones.
    out.insert(out.begin(), char('A' + p % 26));
    if (p < 26) break;
    p = p / 26 - 1;
  }
  return out;
}

namespace {
using ascii::iequals;
bool digit(char c) { return c >= '0' && c <= '9'; }

// The reader's diagnostic behind the sheet's name, worded per format.
Error sheet_error(WorkbookKind kind, const std::string& name, const Error& cause) {
  std::string why = cause.message();
  switch (kind) {
    case WorkbookKind::Xlsx: why = "XLSX: " + why; break;
    case WorkbookKind::Xls: why = "XLS: " + why; break;
    case WorkbookKind::Ods: why = "ODS: " + why; break;
  }
  return Error(fmt::format("Foglio non leggibile {}: {}", name, why));
}
}  // namespace

bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  // After an optional sign, inf, infinity and nan in any case count as numbers, as in -INF.
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  // At least one digit before or after the point is needed: ".5" and "5." pass, "." fails.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && digit(s[i])) ++i, ++exp;
    // An exponent mark needs digits: "1e" fails, "1e+3" passes.
    if (exp == 0) return false;
  }
  // Any trailing character, as in "12a" or "1 2", rejects the text.
  return i == s.size();
}

Result<std::string> analyze_excel_with_workbook(Workbook workbook) {
  const auto& names = workbook.sheet_names();
  if (names.empty()) return fail("Il file non contiene fogli");
  std::string report = "📊 Miglioramento Excel\n";
  // Where each sheet's lines after its name lie in the report: a sheet with the cells of
  // an earlier one repeats them.
  std::vector<std::pair<std::size_t, std::size_t>> lines(names.size());
  for (std::size_t s = 0; s < names.size(); ++s) {
    if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
    // A result below `s` names an earlier sheet with the same cells, whose lines are copied
    // instead of measuring again.
    if (const std::size_t same = workbook.same_cells_as(s); same < s) {
      report += fmt::format("\n**Foglio: {}**\n", names[s]);
      lines[s] = {report.size(), lines[same].second};
      // Copies the earlier sheet's lines from the report into itself; `lines[s]` points at the
      // copy, so a later duplicate of this sheet can copy it too.
      report.append(report, lines[same].first, lines[same].second);
      if (auto ok = check_document_text(report.size()); !ok) return fail(ok.error());
      continue;
    }
    auto range = workbook.range(s);
    if (!range) {
      if (is_document_too_large(range.error())) return fail(range.error());
      return fail(sheet_error(workbook.kind(), names[s], range.error()));
    }

    // A sheet with no rows counts no columns, so an empty range gives a total of 0 and a fill of
    // 0.
    std::size_t rows = range->height, columns = rows ? range->width : 0;
    std::size_t total = rows * columns, filled = 0;
    // A column is numeric once any block over it is; blocks never overlap, so marking
    // them costs at most the positions of the range.
    std::vector<bool> numeric(columns);
    bool textual = false;
    for (const CellBlock& b : range->cells.blocks()) {
      const Cell& cell = b.value;
      if (is_empty(cell)) continue;
      // A block is one value over `b.rows` × `b.cols` cells, multiplied in size_t, so it adds that
      // many filled cells.
      filled += std::size_t(b.rows) * b.cols;
      bool number = false;
      // A text cell counts as a number when it trims to a decimal number; any other non-empty text
      // marks the sheet textual.
      if (auto* text = std::get_if<std::string>(&cell)) {
        std::string_view t = unicode::trim(*text);
        if (is_decimal_number(t)) number = true;
        else if (!t.empty()) textual = true;
      } else if (!std::holds_alternative<IsoDuration>(cell) && !std::holds_alternative<CellError>(cell)) {
        number = true;
      }
      // Marks every column the block spans, from `b.col` through `b.col + b.cols - 1`.
      if (number) std::fill(numeric.begin() + b.col, numeric.begin() + b.col + b.cols, true);
    }
    std::size_t empty = total - filled;
    // E.g. 10 rows × 4 columns = 40 cells with 30 filled gives 0.75, shown as 75% and above the
    // 0.7 tip threshold.
    double fill = total == 0 ? 0.0 : 1.0 - double(empty) / double(total);

    report += fmt::format("\n**Foglio: {}**\n", names[s]);
    const std::size_t start = report.size();
    report += fmt::format("- righe: {}\n- colonne utilizzate: {}\n- riempimento celle: {}%\n", rows, columns,
                          fixed_decimal(fill * 100.0, 0));
    std::vector<std::string> tips;
    if (columns >= 16) tips.push_back("Valuta la suddivisione del foglio o l'uso di una tabella pivot");
    if (std::find(numeric.begin(), numeric.end(), true) != numeric.end()) {
      std::string letters;
      for (std::size_t c = 0; c < numeric.size(); ++c) {
        if (!numeric[c]) continue;
        if (!letters.empty()) letters += ", ";
        letters += column_letters(c);
      }
      tips.push_back(fmt::format("Numeri nelle colonne {}: puoi aggiungere grafici, subtotali o KPI", letters));
    }
    if (fill < 0.7) tips.push_back("Molte celle vuote: valuta la pulizia o la convalida dei dati");
    if (textual) tips.push_back("Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti");
    if (tips.empty()) {
      report += "- Nessun miglioramento consigliato: struttura già ottimizzata\n";
    } else {
      report += "- Suggerimenti:\n";
      for (auto& t : tips) report += "  • " + t + "\n";
    }
    // Offset and length of this sheet's lines after its name, for a later sheet with the same
    // cells to copy.
    lines[s] = {start, report.size() - start};
    // Many sheets of one part would repeat their lines past any real report.
    if (auto ok = check_document_text(report.size()); !ok) return fail(ok.error());
  }
  return report;
}

}  // namespace corvane::documents
