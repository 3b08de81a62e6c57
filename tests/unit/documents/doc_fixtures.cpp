/*
 * Builds spreadsheet fixture files on disk at run time. write_xlsx and write_ods assemble XML
 * parts as strings and hand them to write_zip, which writes each name and content pair as an entry
 * of a fresh archive. write_xls writes a python3 script into a temporary directory and runs it to
 * produce the file. Failures are reported with gtest assertions, and these return only from the
 * helper, not from the calling test.
 */
#include "doc_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <fstream>
#include <stdexcept>

namespace corvane::testing {

void write_zip(const std::string& path, const Entries& entries) {
  int err = 0;
  // ZIP_TRUNCATE replaces any file already at `path`, so a test can rewrite the same path in a
  // loop.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // With freep 0, libzip neither copies nor frees `content`; it reads the data when zip_close
    // runs, so `entries` must stay alive across this whole function.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    // ZIP_FL_OVERWRITE makes a repeated entry name replace the earlier one instead of failing, and
    // the names are stored as UTF-8.
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
  }
  // The archive is actually written at close, so a non-zero result means no usable file exists.
  ASSERT_EQ(zip_close(z), 0);
}

void write_xlsx(const std::string& path, const XlsxBook& book) {
  Entries e;
  e.push_back({"[Content_Types].xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"});
  e.push_back({"_rels/.rels",
               R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"});
  std::string sheets, rels;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    // Sheet i gets sheetId i+1 and relationship rId{i+10}, which keeps clear of rId2 and rId3
    // below; for example, the third sheet is sheetId 3, rId12, worksheets/sheet3.xml.
    sheets += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", book.sheets[i].name, i + 1, i + 10);
    rels += fmt::format(
        R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{}.xml"/>)",
        i + 10, i + 1);
    // A non-empty `part` is written verbatim in place of the generated worksheet, so a test can
    // supply any XML it wants.
    e.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                 !book.sheets[i].part.empty()
                     ? book.sheets[i].part
                     : R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                           book.sheets[i].sheet_data + "</sheetData></worksheet>"});
  }
  // The shared strings and styles relationships and parts are written for every book, even when
  // their content is empty.
  rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
  rels += R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  e.push_back({"xl/workbook.xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
                   sheets + "</sheets></workbook>"});
  e.push_back({"xl/_rels/workbook.xml.rels",
               R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                   rels + "</Relationships>"});
  e.push_back({"xl/sharedStrings.xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                   book.shared_strings + "</sst>"});
  std::string fmts, xfs;
  // Each custom format is written with its id and code placed into the attributes as given.
  for (auto& [id, code] : book.custom_formats) fmts += fmt::format(R"(<numFmt numFmtId="{}" formatCode="{}"/>)", id, code);
  // One xf entry is written per element of xf_formats, in order, so an element's position is its
  // xf index; the default {0} gives one xf using numFmtId 0.
  for (unsigned id : book.xf_formats) xfs += fmt::format(R"(<xf numFmtId="{}" fontId="0"/>)", id);
  e.push_back({"xl/styles.xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts>)" +
                   fmts + "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>"});
  write_zip(path, e);
}

// The given tables are concatenated into one content.xml; an empty list produces a spreadsheet
// with no tables, which the "none.ods" failure case uses.
void write_ods(const std::string& path, const std::vector<std::string>& tables) {
  std::string body;
  for (auto& t : tables) body += t;
  write_zip(path,
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml",
              R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.2"><office:body><office:spreadsheet>)" +
                  body + "</office:spreadsheet></office:body></office:document-content>"}});
}

void write_xls(const std::string& path, const std::string& python_body) {
  TempDir d;
  // The script starts by importing sys, datetime and xlwt and binding `out` to argv[1], so
  // `python_body` only has to build the workbook and save it to `out`.
  std::string script = d.write("make.py", "import sys, datetime, xlwt\nout = sys.argv[1]\n" + python_body + "\n");
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "'";
  // Both paths are wrapped in single quotes for the shell; any non-zero exit status fails the
  // assertion and shows the command.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace corvane::testing
