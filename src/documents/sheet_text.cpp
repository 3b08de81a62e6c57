#include "documents/sheet_text.hpp"

#include <fmt/format.h>

#include "documents/number_format.hpp"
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

Result<void> append_sheet_text(std::string& out, const std::string& name, const Range& range, DecimalStyle style) {
  out += "=== Foglio: ";
  out += name;
  out += " ===\n";
  for (std::size_t r = 0; r < range.height; ++r) {
    auto row = range.row(r);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out += '\t';
      out += render_cell(row[c], style);
      if (auto ok = check_document_text(out.size()); !ok) return ok;
    }
    out += '\n';
  }
  out += '\n';
  return check_document_text(out.size());
}

Result<void> append_range_text(std::string& text, const std::string& sheet_name, const Range& range) {
  return append_sheet_text(text, sheet_name, range, DecimalStyle::FourDecimals);
}

}  // namespace corvane::documents
