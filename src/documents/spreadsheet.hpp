#pragma once
// Spreadsheet workbooks (XLSX, XLS, ODS): sheet names in workbook order and a sheet's
// used range as rows of typed cells.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/error.hpp"

namespace corvane::documents {

enum class CellError { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// A date, time or duration kept as a serial day number (XLSX, XLS).
struct DateSerial {
  double value;
  bool operator==(const DateSerial&) const = default;
};
// ISO 8601 texts, as ODS stores dates and durations.
struct IsoDateTime {
  std::string text;
  bool operator==(const IsoDateTime&) const = default;
};
struct IsoDuration {
  std::string text;
  bool operator==(const IsoDuration&) const = default;
};

// The nine kinds of cell; monostate is an empty position inside the range.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, bool, DateSerial, IsoDateTime,
                          IsoDuration, CellError>;

inline bool is_empty(const Cell& c) { return std::holds_alternative<std::monostate>(c); }
// The bytes of text a cell holds: what it counts against the document text bound.
std::size_t text_bytes(const Cell& c);
// "#DIV/0!", "#N/A", ...; "#DATA!" for a value still being fetched.
std::string_view error_code(CellError e);

// One value over a block of positions: `rows` rows from `row`, `cols` columns from `col`.
// XLSX and XLS cells are blocks of one; ODS repeats rows and cells.
struct CellBlock {
  std::uint32_t row;
  std::uint32_t col;
  std::uint32_t rows = 1;
  std::uint32_t cols = 1;
  Cell value;
};

// One row of a used range: `width` positions, the blocks with a value left to right.
class RowCells {
 public:
  // Each position in turn, an empty cell where no block lies.
  class Iterator {
   public:
    using value_type = Cell;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::span<const CellBlock> blocks, std::size_t col) : blocks_(blocks), col_(col) {}
    const Cell& operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& o) const { return col_ == o.col_; }

   private:
    std::span<const CellBlock> blocks_;
    std::size_t col_ = 0, block_ = 0;
  };

  RowCells(std::span<const CellBlock> blocks, std::size_t width) : blocks_(blocks), width_(width) {}
  std::size_t size() const { return width_; }
  const Cell& operator[](std::size_t col) const;
  Iterator begin() const { return {blocks_, 0}; }
  Iterator end() const { return {blocks_, width_}; }
  std::span<const CellBlock> blocks() const { return blocks_; }

 private:
  std::span<const CellBlock> blocks_;
  std::size_t width_;
};

// The cells of a used range, kept as the blocks that hold a value: memory follows the
// cells a file holds, not the area between them. Read as row-major positions. Copies
// share the blocks: cells read once serve every sheet that names them.
class SheetCells {
 public:
  SheetCells() = default;
  SheetCells(std::vector<CellBlock> blocks, std::size_t height, std::size_t width)
      : blocks_(std::make_shared<const std::vector<CellBlock>>(std::move(blocks))), height_(height), width_(width) {}
  // height * width positions; an empty cell where no block lies.
  std::size_t size() const { return height_ * width_; }
  const Cell& operator[](std::size_t index) const { return row(index / width_)[index % width_]; }
  RowCells row(std::size_t r) const;
  // Sorted by row, then column; the blocks of one row group share `row` and `rows`,
  // and no two blocks overlap.
  std::span<const CellBlock> blocks() const {
    return blocks_ ? std::span<const CellBlock>(*blocks_) : std::span<const CellBlock>();
  }

 private:
  std::shared_ptr<const std::vector<CellBlock>> blocks_;
  std::size_t height_ = 0;
  std::size_t width_ = 0;
};

// The smallest rectangle holding every cell with a value, row by row; positions in the
// blocks are relative to its first row and column.
struct Range {
  std::size_t height = 0;
  std::size_t width = 0;
  SheetCells cells;

  RowCells row(std::size_t r) const { return cells.row(r); }
};

// What a stored block costs while a sheet is read: counted against the document bound
// with the text it holds, so a file of tiny cells cannot hold more than its budget.
inline constexpr std::size_t kHeldCellBytes = sizeof(CellBlock);

// Blocks with a value at absolute positions, in the order the file gives them (a later
// cell at the same position wins), turned into the used range. Refuses rectangles too
// large to lay out as text (two far-apart cells would otherwise ask for billions of
// positions).
Result<Range> make_range(std::vector<CellBlock> cells);
inline constexpr std::size_t kMaxRangeCells = 16'000'000;

// Which sheets of a workbook share their cells (they name one part, or one stream
// offset), and the ranges of those, kept once read for the others; a range no other
// sheet shares is not kept. Out of line: it takes nothing from the inlining of the
// readers' per-cell loops.
class SharedCells {
 public:
  SharedCells() = default;
  // `same_as[i]`: the first sheet whose cells sheet i's are (at most i).
  explicit SharedCells(std::vector<std::size_t> same_as);
  SharedCells(SharedCells&&) noexcept;
  SharedCells& operator=(SharedCells&&) noexcept;
  ~SharedCells();
  // For each key (what a sheet names), the first sheet with an equal one.
  static std::vector<std::size_t> first_of_each(const std::vector<std::string_view>& keys);

  std::size_t same_as(std::size_t index) const { return same_as_.at(index); }
  // The range read for the cells of sheet `index`, when another sheet shares them.
  const Result<Range>* kept(std::size_t index) const;
  void keep(std::size_t index, const Result<Range>& range);

 private:
  std::vector<std::size_t> same_as_;
  std::vector<bool> shared_;
  std::unordered_map<std::size_t, Result<Range>> kept_;
};

enum class WorkbookKind { Xlsx, Xls, Ods };

class Workbook {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The reader's own description on failure (see sheet_error of the analysis).
    virtual Result<Range> range(std::size_t index) = 0;
    // The first sheet whose cells are this one's: sheets may name one part (XLSX) or one
    // stream offset (XLS), which is read once and then serves each of them.
    virtual std::size_t same_cells_as(std::size_t index) const { return index; }
  };
  explicit Workbook(std::unique_ptr<Impl> impl, WorkbookKind kind) : impl_(std::move(impl)), kind_(kind) {}

  WorkbookKind kind() const { return kind_; }
  const std::vector<std::string>& sheet_names() const { return impl_->sheet_names(); }
  Result<Range> range(std::size_t index) { return impl_->range(index); }
  // At most `index`; a sheet's text or report can be that sheet's over again.
  std::size_t same_cells_as(std::size_t index) const { return impl_->same_cells_as(index); }

 private:
  std::unique_ptr<Impl> impl_;
  WorkbookKind kind_;
};

// The kind a lower-case extension names ("xlsx", "xls", "ods"); nullopt for any other.
std::optional<WorkbookKind> workbook_kind(std::string_view extension);
// A workbook's path that names a directory, as the readers word a file they cannot take.
Error workbook_directory_error(WorkbookKind kind);

// Opens a workbook of the given kind; the error is the reader's message. The path has
// been checked (check_document_path): the archive library would block on a named pipe.
Result<Workbook> open_workbook(const std::string& path, WorkbookKind kind);

Result<Workbook> open_xlsx(const std::string& path);
Result<Workbook> open_ods(const std::string& path);
Result<Workbook> open_xls(const std::string& path);

}  // namespace corvane::documents
