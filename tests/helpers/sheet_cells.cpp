// Prints a workbook's sheets as the reader gives them, one JSON document: per sheet its
// name and its used range as rows of [kind, value] (null for an empty position), so a
// test can hold every cell against another reader. Numbers are written as their
// shortest round-trip text, to be compared exactly.
//   sheet_cells xls|xlsx|ods PATH
#include <charconv>
#include <cstdio>
#include <string>

#include "documents/spreadsheet.hpp"
#include "support/json.hpp"

using namespace corvane;
using namespace corvane::documents;

namespace {

std::string exact(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

json::Json cell_json(const Cell& c) {
  auto pair = [](const char* kind, json::Json v) { return json::Json::array({kind, std::move(v)}); };
  if (is_empty(c)) return nullptr;
  if (auto* i = std::get_if<std::int64_t>(&c)) return pair("integer", std::to_string(*i));
  if (auto* d = std::get_if<double>(&c)) return pair("number", exact(*d));
  if (auto* s = std::get_if<std::string>(&c)) return pair("text", *s);
  if (auto* b = std::get_if<bool>(&c)) return pair("bool", *b);
  if (auto* t = std::get_if<DateSerial>(&c)) return pair("date", exact(t->value));
  if (auto* t = std::get_if<IsoDateTime>(&c)) return pair("iso_date", t->text);
  if (auto* t = std::get_if<IsoDuration>(&c)) return pair("iso_duration", t->text);
  return pair("error", std::string(error_code(std::get<CellError>(c))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sheet_cells xls|xlsx|ods PATH\n");
    return 2;
  }
  std::string kind = argv[1];
  auto book = open_workbook(argv[2], kind == "xls" ? WorkbookKind::Xls : kind == "ods" ? WorkbookKind::Ods : WorkbookKind::Xlsx);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().message().c_str());
    return 1;
  }
  json::Json sheets = json::Json::array();
  for (std::size_t i = 0; i < book->sheet_names().size(); ++i) {
    json::Json sheet = json::Json::object();
    sheet["name"] = book->sheet_names()[i];
    auto range = book->range(i);
    if (!range) {
      sheet["error"] = range.error().message();
    } else {
      json::Json rows = json::Json::array();
      for (std::size_t r = 0; r < range->height; ++r) {
        json::Json row = json::Json::array();
        for (const Cell& c : range->row(r)) row.push_back(cell_json(c));
        rows.push_back(std::move(row));
      }
      sheet["rows"] = std::move(rows);
    }
    sheets.push_back(std::move(sheet));
  }
  std::puts(json::dump(sheets).c_str());
  return 0;
}
