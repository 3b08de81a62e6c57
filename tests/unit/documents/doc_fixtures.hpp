#pragma once
// Files the document tests build at run time: ZIP containers (XLSX, ODS, DOCX) with
// exact XML, minimal PDFs, XLS written by python3-xlwt.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/pdf_writer.hpp"
#include "../temp_dir.hpp"

namespace corvane::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;
void write_zip(const std::string& path, const Entries& entries);

// One sheet of an XLSX: its name and the inside of <sheetData>, or the whole part.
struct XlsxSheet {
  std::string name;
  std::string sheet_data;
  std::string part;  // written as it is when not empty
};
inline constexpr const char* kSpreadsheetNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
// Shared strings are given as the inside of <sst>; the styles' <cellXfs> entries as
// numFmtIds, with custom formats as (id, code).
struct XlsxBook {
  std::vector<XlsxSheet> sheets;
  std::string shared_strings;
  std::vector<unsigned> xf_formats = {0};
  std::vector<std::pair<unsigned, std::string>> custom_formats;
};
void write_xlsx(const std::string& path, const XlsxBook& book);

// The tables of an ODS (each the full <table:table> element).
void write_ods(const std::string& path, const std::vector<std::string>& tables);


// Runs /usr/bin/python3 with xlwt imported and `out` bound to the target path.
void write_xls(const std::string& path, const std::string& python_body);

}  // namespace corvane::testing
