/*
 * Turns a reader's cell blocks into a used range and answers lookups on it. make_range sorts and
 * deduplicates blocks that arrive out of order, shifts them to the rectangle's origin, and refuses
 * areas past kMaxRangeCells. SheetCells::row then binary-searches the sorted blocks for one row
 * group. RowCells indexes or walks that group position by position, giving a shared empty cell
 * where no block lies. SharedCells records which sheets repeat another's cells and keeps a read
 * range only for a sheet that others share.
 */
#include "documents/spreadsheet.hpp"

#include "support/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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
  // Reached only for a value outside the enumerators, which falls back to #VALUE!.
  return "#VALUE!";
}

std::size_t text_bytes(const Cell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return s->size();
  if (auto* t = std::get_if<IsoDateTime>(&c)) return t->text.size();
  if (auto* t = std::get_if<IsoDuration>(&c)) return t->text.size();
  // Numbers, booleans, serial dates and errors hold no text, so they count nothing.
  return 0;
}

namespace {

// Returned by reference for every empty position, so one object serves all rows.
const Cell kEmptyCell;

bool before(const CellBlock& a, const CellBlock& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; }

// The blocks follow one another as SheetCells keeps them.
bool in_order(const std::vector<CellBlock>& cells) {
  for (std::size_t i = 1; i < cells.size(); ++i) {
    const CellBlock &a = cells[i - 1], &b = cells[i];
    // Blocks of one group share row and rows and run left to right without overlap. Otherwise b
    // must start past a's last row: a at row 2 spanning 3 rows puts b at row 5 or later.
    bool same_group = a.row == b.row && a.rows == b.rows && std::uint64_t(a.col) + a.cols <= b.col;
    if (!same_group && std::uint64_t(a.row) + a.rows > b.row) return false;
  }
  return true;
}

}  // namespace

const Cell& RowCells::operator[](std::size_t col) const {
  // Finds the last block starting at or before col. With blocks at col 2 (cols 3) and col 7, col 4
  // finds the first and 4 < 5 returns its value, while col 5 finds it too but is empty.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), col,
                             [](std::size_t c, const CellBlock& b) { return c < b.col; });
  if (it == blocks_.begin()) return kEmptyCell;
  --it;
  return col < std::size_t(it->col) + it->cols ? it->value : kEmptyCell;
}

const Cell& RowCells::Iterator::operator*() const {
  if (block_ < blocks_.size() && col_ >= blocks_[block_].col) return blocks_[block_].value;
  return kEmptyCell;
}

RowCells::Iterator& RowCells::Iterator::operator++() {
  ++col_;
  // Steps to the next block once col_ passes the current block's last column.
  if (block_ < blocks_.size() && col_ >= std::size_t(blocks_[block_].col) + blocks_[block_].cols) ++block_;
  return *this;
}

RowCells SheetCells::row(std::size_t r) const {
  const auto all = blocks();
  auto end = std::upper_bound(all.begin(), all.end(), r,
                              [](std::size_t row, const CellBlock& b) { return row < b.row; });
  // A row before the first group, or past the end of the last group starting at or before it, is
  // an empty row of full width.
  if (end == all.begin() || r >= std::size_t(std::prev(end)->row) + std::prev(end)->rows) return {{}, width_};
  std::uint32_t group = std::prev(end)->row;
  // Goes back to the first block of that group, since all of its blocks share the same row.
  auto begin = std::lower_bound(all.begin(), end, group,
                                [](const CellBlock& b, std::uint32_t row) { return b.row < row; });
  return {all.subspan(std::size_t(begin - all.begin()), std::size_t(end - begin)), width_};
}

Result<Range> make_range(std::vector<CellBlock> cells) {
  Range range;
  if (cells.empty()) return range;
  if (!in_order(cells)) {
    // Only single cells come out of order (XLSX and XLS name each position): sorted,
    // and of two at one position the later one kept.
    std::stable_sort(cells.begin(), cells.end(), before);
    std::size_t w = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The stable sort keeps file order among equal positions, so overwriting keeps the later
      // cell.
      if (w > 0 && cells[w - 1].row == cells[i].row && cells[w - 1].col == cells[i].col) cells[w - 1] = std::move(cells[i]);
      else if (w != i) cells[w++] = std::move(cells[i]);
      else ++w;
    }
    cells.resize(w);
  }
  std::uint64_t r0 = cells.front().row, c0 = std::numeric_limits<std::uint32_t>::max(), r1 = 0, c1 = 0;
  for (const auto& c : cells) {
    c0 = std::min<std::uint64_t>(c0, c.col);
    r1 = std::max<std::uint64_t>(r1, std::uint64_t(c.row) + c.rows - 1);
    c1 = std::max<std::uint64_t>(c1, std::uint64_t(c.col) + c.cols - 1);
  }
  std::uint64_t h = r1 - r0 + 1, w = c1 - c0 + 1;
  // Dividing instead of multiplying keeps h * w from overflowing; w is at least 1.
  if (h > kMaxRangeCells / w)
    return fail(fmt::format("area del foglio troppo grande ({} righe per {} colonne)", h, w));
  for (auto& c : cells) {
    c.row -= std::uint32_t(r0);
    c.col -= std::uint32_t(c0);
  }
  range.height = h;
  range.width = w;
  range.cells = SheetCells(std::move(cells), h, w);
  return range;
}

SharedCells::SharedCells(std::vector<std::size_t> same_as) : same_as_(std::move(same_as)), shared_(same_as_.size()) {
  for (std::size_t i = 0; i < same_as_.size(); ++i)
    if (same_as_[i] != i) shared_[same_as_[i]] = true;
}
SharedCells::SharedCells(SharedCells&&) noexcept = default;
SharedCells& SharedCells::operator=(SharedCells&&) noexcept = default;
SharedCells::~SharedCells() = default;

std::vector<std::size_t> SharedCells::first_of_each(const std::vector<std::string_view>& keys) {
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<std::size_t> out;
  out.reserve(keys.size());
  // try_emplace leaves an existing key alone, so each index maps to the index of the first equal
  // key.
  for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(first.try_emplace(keys[i], i).first->second);
  return out;
}

const Result<Range>* SharedCells::kept(std::size_t index) const {
  auto it = kept_.find(same_as(index));
  return it == kept_.end() ? nullptr : &it->second;
}

void SharedCells::keep(std::size_t index, const Result<Range>& range) {
  const std::size_t first = same_as(index);
  // Only a sheet others point to is kept; the stored copy's SheetCells shares its blocks.
  if (shared_[first]) kept_.emplace(first, range);
}

std::optional<WorkbookKind> workbook_kind(std::string_view extension) {
  if (extension == "xlsx") return WorkbookKind::Xlsx;
  if (extension == "xls") return WorkbookKind::Xls;
  if (extension == "ods") return WorkbookKind::Ods;
  return std::nullopt;
}

Error workbook_directory_error(WorkbookKind kind) {
  const std::string why = os_error_text(EISDIR);
  const char* name = kind == WorkbookKind::Xlsx ? "XLSX" : kind == WorkbookKind::Xls ? "XLS" : "ODS";
  return Error(why).context(fmt::format("File {} non valido: {}", name, why));
}

Result<Workbook> open_workbook(const std::string& path, WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::Xlsx: return open_xlsx(path);
    case WorkbookKind::Ods: return open_ods(path);
    case WorkbookKind::Xls: return open_xls(path);
  }
  return fail("formato di cartella di lavoro sconosciuto");
}

}  // namespace corvane::documents
