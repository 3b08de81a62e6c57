#pragma once
// Spreadsheet workbooks (XLSX, XLS, ODS): sheet names in workbook order and a sheet's
// used range as rows of typed cells.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// The smallest rectangle holding every cell with a value, row by row.
struct Range {
  std::size_t height = 0;
  std::size_t width = 0;
  std::vector<Cell> cells;  // height * width, row-major

  std::span<const Cell> row(std::size_t r) const { return {cells.data() + r * width, width}; }
};

// Cells with a value at absolute positions; turned into the dense used range.
struct SparseCell {
  std::uint32_t row;
  std::uint32_t col;
  Cell value;
};
// Refuses rectangles too large to hold in memory (two far-apart cells would otherwise
// ask for billions of positions).
Result<Range> make_range(std::vector<SparseCell> cells);
inline constexpr std::size_t kMaxRangeCells = 16'000'000;

enum class WorkbookKind { Xlsx, Xls, Ods };

class Workbook {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The reader's own description on failure (see sheet_error of the analysis).
    virtual Result<Range> range(std::size_t index) = 0;
  };
  explicit Workbook(std::unique_ptr<Impl> impl, WorkbookKind kind) : impl_(std::move(impl)), kind_(kind) {}

  WorkbookKind kind() const { return kind_; }
  const std::vector<std::string>& sheet_names() const { return impl_->sheet_names(); }
  Result<Range> range(std::size_t index) { return impl_->range(index); }

 private:
  std::unique_ptr<Impl> impl_;
  WorkbookKind kind_;
};

// Opens a workbook of the given kind; the error is the reader's message.
Result<Workbook> open_workbook(const std::string& path, WorkbookKind kind);

Result<Workbook> open_xlsx(const std::string& path);
Result<Workbook> open_ods(const std::string& path);
Result<Workbook> open_xls(const std::string& path);

}  // namespace corvane::documents
