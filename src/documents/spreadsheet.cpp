#include "documents/spreadsheet.hpp"

#include "documents/file_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace corvane::documents {

std::string_view error_code(CellError e) {
  switch (e) {
    case CellError::Div0: return "#DIV/0!";
    case CellError::NA: return "#N/A";
    case CellError::Name: return "#NAME?";
    case CellError::Null: return "#NULL!";
    case CellError::Num: return "#NUM!";
    case CellError::Ref: return "#REF!";
    case CellError::Value: return "#VALUE!";
    case CellError::GettingData: return "#DATA!";
  }
  return "#VALUE!";
}

std::size_t text_bytes(const Cell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return s->size();
  if (auto* t = std::get_if<IsoDateTime>(&c)) return t->text.size();
  if (auto* t = std::get_if<IsoDuration>(&c)) return t->text.size();
  return 0;
}

Result<Range> make_range(std::vector<SparseCell> cells) {
  Range range;
  if (cells.empty()) return range;
  std::uint32_t r0 = std::numeric_limits<std::uint32_t>::max(), c0 = r0, r1 = 0, c1 = 0;
  for (const auto& c : cells) {
    r0 = std::min(r0, c.row);
    c0 = std::min(c0, c.col);
    r1 = std::max(r1, c.row);
    c1 = std::max(c1, c.col);
  }
  std::size_t h = std::size_t(r1) - r0 + 1, w = std::size_t(c1) - c0 + 1;
  if (h > kMaxRangeCells / w)
    return fail(fmt::format("area del foglio troppo grande ({} righe per {} colonne)", h, w));
  range.height = h;
  range.width = w;
  range.cells.resize(h * w);
  for (auto& c : cells) range.cells[(c.row - r0) * w + (c.col - c0)] = std::move(c.value);
  return range;
}

Result<Workbook> open_workbook(const std::string& path, WorkbookKind kind) {
  if (auto regular = refuse_special_file(path); !regular) return fail(regular.error());
  // The archive and XLS libraries would block on a named pipe.
  if (auto why = not_regular_file(path)) {
    const char* name = kind == WorkbookKind::Xlsx ? "XLSX" : kind == WorkbookKind::Xls ? "XLS" : "ODS";
    return fail(Error(*why).context(fmt::format("File {} non valido: {}", name, *why)));
  }
  switch (kind) {
    case WorkbookKind::Xlsx: return open_xlsx(path);
    case WorkbookKind::Ods: return open_ods(path);
    case WorkbookKind::Xls: return open_xls(path);
  }
  return fail("formato di cartella di lavoro sconosciuto");
}

}  // namespace corvane::documents
