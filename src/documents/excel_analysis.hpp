#pragma once
// The spreadsheet report of `excel_improve`: rows, used columns, cell fill and
// suggestions per sheet.
#include <string>
#include <string_view>

#include "documents/spreadsheet.hpp"
#include "support/error.hpp"

namespace corvane::documents {

// Bijective base 26: 0 gives "A", 25 "Z", 26 "AA", 702 "AAA".
std::string column_letters(std::size_t position);
// A trimmed text that reads as a decimal number: sign, digits with at most one point,
// optional exponent; or inf, infinity, nan in any case.
bool is_decimal_number(std::string_view text);

// Takes the opened workbook; the report, or "Foglio non leggibile ..." for the first
// sheet that cannot be read.
Result<std::string> analyze_excel_with_workbook(documents::Workbook workbook);

}  // namespace corvane::documents
