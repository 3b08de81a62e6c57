#pragma once
// A sheet as text: "=== Foglio: NAME ===", then rows of tab-joined cells, then an empty line.
#include <string>

#include "documents/spreadsheet.hpp"

namespace corvane::documents {

// Decimal numbers: the shortest form for attachments, four decimals for the agent.
enum class DecimalStyle { Shortest, FourDecimals };

std::string render_cell(const Cell& cell, DecimalStyle style);
// Runs of more empty cells than this in a row, or of more empty rows, are written as one
// field "[N celle vuote]" or one line "[N righe vuote]": the text of a sparse sheet
// follows its cells, not the empty area between them.
inline constexpr std::size_t kLongEmptyRun = 64;
// Fails once `out` passes the document text bound (many sheets of one workbook add up).
Result<void> append_sheet_text(std::string& out, const std::string& name, const Range& range, DecimalStyle style);

// Every sheet of a workbook, one after the other. A sheet that cannot be read is left out;
// one that stops on the document bound stops the whole text.
Result<std::string> workbook_text(const std::string& path, WorkbookKind kind, DecimalStyle style);

// The agent's sheet text (decimals with four places).
Result<void> append_range_text(std::string& text, const std::string& sheet_name, const Range& range);

}  // namespace corvane::documents
