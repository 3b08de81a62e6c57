#include "documents/sheet_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "documents/number_format.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"

namespace corvane::documents {

namespace {
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;
}  // namespace

std::string render_cell(const Cell& cell, DecimalStyle style) {
  return std::visit(overloaded{
                        [](std::monostate) { return std::string(); },
                        [](std::int64_t i) { return fmt::format("{}", i); },
                        [style](double d) {
                          return style == DecimalStyle::Shortest ? shortest_decimal(d) : fixed_decimal(d, 4);
                        },
                        [](const std::string& s) { return s; },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](const DateSerial& d) { return shortest_decimal(d.value); },
                        [](const IsoDateTime& t) { return t.text; },
                        [](const IsoDuration& t) { return t.text; },
                        [](CellError e) { return std::string(error_code(e)); },
                    },
                    cell);
}

namespace {

// render_cell's text appended, without a string of its own for the common cells.
void append_cell(std::string& out, const Cell& cell, DecimalStyle style) {
  if (const auto* s = std::get_if<std::string>(&cell)) out += *s;
  else if (const auto* d = std::get_if<double>(&cell); d && style == DecimalStyle::Shortest) append_shortest_decimal(out, *d);
  else if (const auto* date = std::get_if<DateSerial>(&cell)) append_shortest_decimal(out, date->value);
  else out += render_cell(cell, style);
}

// Fields of one line joined by tabs; a run of more empty fields than a row of a normal
// sheet holds becomes one field that counts them, so two far-apart cells do not fill
// the text with separators.
class SheetLine {
 public:
  explicit SheetLine(std::string& out) : out_(out) {}
  void field(std::string_view text) { start_field() += text; }
  // The text to append the next field's text to.
  std::string& start_field() {
    if (!first_) out_ += '\t';
    first_ = false;
    return out_;
  }
  void empty_fields(std::size_t n) {
    if (n > kLongEmptyRun) return field(fmt::format("[{} celle vuote]", n));
    for (std::size_t i = 0; i < n; ++i) field({});
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// The line of one row of `width` positions holding `blocks`, with its line break.
Result<void> append_row(std::string& out, std::span<const CellBlock> blocks, std::size_t width, DecimalStyle style) {
  SheetLine line(out);
  std::size_t at = 0;
  for (const CellBlock& b : blocks) {
    line.empty_fields(b.col - at);
    if (b.cols == 1) {
      append_cell(line.start_field(), b.value, style);
      if (auto ok = check_document_text(out.size()); !ok) return ok;
    } else {
      const std::string text = render_cell(b.value, style);
      for (std::uint32_t k = 0; k < b.cols; ++k) {
        line.field(text);
        if (auto ok = check_document_text(out.size()); !ok) return ok;
      }
    }
    at = std::size_t(b.col) + b.cols;
  }
  line.empty_fields(width - at);
  out += '\n';
  return check_document_text(out.size());
}

}  // namespace

Result<void> append_sheet_text(std::string& out, const std::string& name, const Range& range, DecimalStyle style) {
  out += "=== Foglio: ";
  out += name;
  out += " ===\n";
  auto blocks = range.cells.blocks();
  std::size_t row = 0;
  auto empty_rows = [&](std::size_t n) -> Result<void> {
    if (n > kLongEmptyRun) {
      out += fmt::format("[{} righe vuote]\n", n);
      return check_document_text(out.size());
    }
    for (std::size_t i = 0; i < n; ++i)
      if (auto ok = append_row(out, {}, range.width, style); !ok) return ok;
    return {};
  };
  for (std::size_t g = 0; g < blocks.size();) {
    if (auto ok = check_read_deadline(); !ok) return ok;
    std::size_t end = g;
    while (end < blocks.size() && blocks[end].row == blocks[g].row) ++end;
    if (auto ok = empty_rows(blocks[g].row - row); !ok) return ok;
    // A repeated row is one line written as many times as it repeats.
    const std::size_t line_start = out.size();
    if (auto ok = append_row(out, blocks.subspan(g, end - g), range.width, style); !ok) return ok;
    const std::size_t line_size = out.size() - line_start;
    for (std::uint32_t k = 1; k < blocks[g].rows; ++k) {
      if (auto ok = check_document_text(out.size() + line_size); !ok) return ok;
      out.append(out, line_start, line_size);
    }
    row = std::size_t(blocks[g].row) + blocks[g].rows;
    g = end;
  }
  if (auto ok = empty_rows(range.height - row); !ok) return ok;
  out += '\n';
  return check_document_text(out.size());
}

Result<std::string> workbook_text(const std::string& path, WorkbookKind kind, DecimalStyle style) {
  auto book = open_workbook(path, kind);
  if (!book) return fail(book.error());
  std::string out;
  const auto& names = book->sheet_names();
  // Where each sheet's rows lie in the text, once written; nullopt for one left out. A
  // sheet with the cells of an earlier one repeats that one's rows.
  struct Rows {
    std::size_t at, size;
  };
  std::vector<std::optional<Rows>> written(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
    const std::size_t same = book->same_cells_as(i);
    if (same < i) {
      if (!written[same]) continue;
      const Rows rows = *written[same];
      out += "=== Foglio: ";
      out += names[i];
      out += " ===\n";
      if (auto ok = check_document_text(out.size() + rows.size); !ok) return fail(ok.error());
      written[i] = Rows{out.size(), rows.size};
      out.append(out, rows.at, rows.size);
      continue;
    }
    auto range = book->range(i);
    if (!range) {
      if (is_document_too_large(range.error())) return fail(range.error());
      continue;
    }
    const std::size_t start = out.size();
    if (auto ok = append_sheet_text(out, names[i], *range, style); !ok) return fail(ok.error());
    const std::size_t header = std::string_view("=== Foglio:  ===\n").size() + names[i].size();
    written[i] = Rows{start + header, out.size() - start - header};
  }
  return out;
}

Result<void> append_range_text(std::string& text, const std::string& sheet_name, const Range& range) {
  return append_sheet_text(text, sheet_name, range, DecimalStyle::FourDecimals);
}

}  // namespace corvane::documents
