#pragma once
// What FreeXL leaves out of an XLS: cached formula results, booleans and error
// cells. Read straight from the BIFF8 records of the Workbook stream.
#include <optional>
#include <string>
#include <vector>

#include "documents/spreadsheet.hpp"

namespace corvane::documents {

// Per sheet (in the order of `sheet_names`), the cells of FORMULA and BOOLERR records.
// nullopt when the file is not plain BIFF8 or its sheets do not match `sheet_names`;
// the caller then keeps FreeXL's cells alone.
std::optional<std::vector<std::vector<SparseCell>>> xls_record_cells(const std::string& path,
                                                                     const std::vector<std::string>& sheet_names);

}  // namespace corvane::documents
