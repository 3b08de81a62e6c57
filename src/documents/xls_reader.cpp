// XLS through FreeXL. FreeXL hands dates out as texts, booleans and errors as integers
// and skips formula results: the texts are turned back into the serial day numbers the
// file stores, and the rest comes from the records themselves (xls_records.cpp).
#include <fmt/format.h>
#include <freexl.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xls_records.hpp"

namespace corvane::documents {

namespace {

std::string freexl_message(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "file non trovato o non leggibile";
    case FREEXL_INSUFFICIENT_MEMORY: return "memoria insufficiente";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "non è un file Excel 97-2003 (intestazione CFBF non valida)";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "il file non contiene una cartella di lavoro";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "foglio inesistente";
    case FREEXL_CRAFTED_FILE: return "file gravemente danneggiato";
    default: return fmt::format("file danneggiato o non valido (codice FreeXL {})", code);
  }
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

// Serial day number of a date as the workbook's date system counts it. In the 1900
// system the serials keep the fictitious 29 February 1900 (serial 60).
std::optional<double> date_serial(int y, int m, int d, bool mode1904) {
  if (m < 1 || m > 12 || d < 0 || d > 31) return std::nullopt;
  if (mode1904) return double(days_from_civil(y, m, d) - days_from_civil(1904, 1, 1));
  if (y == 1900 && m == 2 && d == 29) return 60.0;
  long days = days_from_civil(y, m, d);
  if (days < days_from_civil(1900, 3, 1)) return double(days - days_from_civil(1899, 12, 31));
  return double(days - days_from_civil(1899, 12, 30));
}

bool parse_int(std::string_view s, int& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::optional<double> time_fraction(std::string_view hms) {
  int h, m, s;
  if (hms.size() != 8 || hms[2] != ':' || hms[5] != ':' || !parse_int(hms.substr(0, 2), h) ||
      !parse_int(hms.substr(3, 2), m) || !parse_int(hms.substr(6, 2), s))
    return std::nullopt;
  return double(h * 3600 + m * 60 + s) / 86400.0;
}

std::optional<double> date_part(std::string_view ymd, bool mode1904) {
  int y, m, d;
  if (ymd.size() != 10 || ymd[4] != '-' || ymd[7] != '-' || !parse_int(ymd.substr(0, 4), y) ||
      !parse_int(ymd.substr(5, 2), m) || !parse_int(ymd.substr(8, 2), d))
    return std::nullopt;
  return date_serial(y, m, d, mode1904);
}

std::optional<double> serial_of(unsigned char type, std::string_view text, bool mode1904) {
  if (type == FREEXL_CELL_DATE) return date_part(text, mode1904);
  if (type == FREEXL_CELL_TIME) return time_fraction(text);
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  auto d = date_part(text.substr(0, 10), mode1904);
  auto t = time_fraction(text.substr(11));
  if (!d || !t) return std::nullopt;
  return *d + *t;
}

class XlsBook final : public Workbook::Impl {
 public:
  XlsBook(const void* handle, std::vector<std::string> names, bool mode1904,
          std::optional<std::vector<std::vector<SparseCell>>> records)
      : handle_(handle), names_(std::move(names)), mode1904_(mode1904), records_(std::move(records)) {}
  ~XlsBook() override { freexl_close(handle_); }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Range> range(std::size_t index) override {
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) return fail(freexl_message(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    rc = freexl_worksheet_dimensions(handle_, &rows, &cols);
    if (rc != FREEXL_OK) return fail(freexl_message(rc));
    std::vector<SparseCell> cells;
    TextBudget budget;  // one shared string may be referenced by every cell
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        rc = freexl_get_cell_value(handle_, r, c, &v);
        if (rc != FREEXL_OK) return fail(freexl_message(rc));
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT: cell = std::int64_t(v.value.int_value); break;
          case FREEXL_CELL_DOUBLE: cell = v.value.double_value; break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: cell = std::string(v.value.text_value ? v.value.text_value : ""); break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: {
            std::string_view text = v.value.text_value ? v.value.text_value : "";
            if (auto s = serial_of(v.type, text, mode1904_)) cell = DateSerial{*s};
            else cell = IsoDateTime{std::string(text)};
            break;
          }
          default: continue;
        }
        if (auto ok = budget.take(text_bytes(cell)); !ok) return fail(ok.error());
        cells.push_back({r, c, std::move(cell)});
      }
    }
    // Booleans, errors and formula results from the records replace FreeXL's integers
    // and fill the positions it leaves empty.
    if (records_ && index < records_->size()) {
      std::unordered_map<std::uint64_t, std::size_t> at;
      for (std::size_t i = 0; i < cells.size(); ++i) at[std::uint64_t(cells[i].row) << 32 | cells[i].col] = i;
      for (const auto& extra : (*records_)[index]) {
        auto [it, fresh] = at.try_emplace(std::uint64_t(extra.row) << 32 | extra.col, cells.size());
        if (fresh) cells.push_back(extra);
        else cells[it->second].value = extra.value;
      }
    }
    return make_range(std::move(cells));
  }

 private:
  const void* handle_;
  std::vector<std::string> names_;
  bool mode1904_;
  std::optional<std::vector<std::vector<SparseCell>>> records_;
};

}  // namespace

Result<Workbook> open_xls(const std::string& path) {
  auto bad = [](std::string why) { return fail(Error(why).context("File XLS non valido: " + why)); };
  const void* h = nullptr;
  int rc = freexl_open(path.c_str(), &h);
  if (rc != FREEXL_OK) {
    if (h) freexl_close(h);
    return bad(freexl_message(rc));
  }
  unsigned int count = 0, mode = FREEXL_BIFF_DATEMODE_1900, password = 0;
  if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
    freexl_close(h);
    return bad("il file è protetto da password");
  }
  rc = freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count);
  if (rc != FREEXL_OK) {
    freexl_close(h);
    return bad(freexl_message(rc));
  }
  freexl_get_info(h, FREEXL_BIFF_DATEMODE, &mode);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = nullptr;
    rc = freexl_get_worksheet_name(h, static_cast<unsigned short>(i), &name);
    if (rc != FREEXL_OK) {
      freexl_close(h);
      return bad(freexl_message(rc));
    }
    names.emplace_back(name ? name : "");
  }
  auto records = xls_record_cells(path, names);
  return Workbook(std::make_unique<XlsBook>(h, std::move(names), mode == FREEXL_BIFF_DATEMODE_1904, std::move(records)),
                  WorkbookKind::Xls);
}

}  // namespace corvane::documents
