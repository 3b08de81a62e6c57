// XLS: Excel 97-2003 workbooks, and Excel 5/95 ones as far as their records go. The
// cells come straight from the BIFF records: numbers as the doubles the file stores,
// dates and times told apart by their cell format exactly as in XLSX.
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "documents/date_formats.hpp"
#include "documents/file_access.hpp"
#include "documents/read_deadline.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xls_records.hpp"

namespace corvane::documents {

namespace {

using biff::Cursor;
using biff::Record;
using biff::Records;
using biff::u16;
using biff::u32;

// Record type codes matched against each BIFF record header. Only these types are acted on; every
// other record is skipped.
enum : std::uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kCodePage = 0x0042,
  kFormat = 0x041E,
  kXf = 0x00E0,
  kBoundSheet = 0x0085,
  kSst = 0x00FC,
  kNumber = 0x0203,
  kRk = 0x027E,
  kMulRk = 0x00BD,
  kLabelSst = 0x00FD,
  kLabel = 0x0204,
  kRString = 0x00D6,
  kBoolErr = 0x0205,
  kFormula = 0x0006,
  kString = 0x0207,
  kShrFmla = 0x04BC,
  kArray = 0x0221,
  kTable = 0x0236,
};

// Any code not listed gives nullopt, and callers then store no cell at all.
std::optional<CellError> error_of(std::uint8_t code) {
  switch (code) {
    case 0x00: return CellError::Null;
    case 0x07: return CellError::Div0;
    case 0x0F: return CellError::Value;
    case 0x17: return CellError::Ref;
    case 0x1D: return CellError::Name;
    case 0x24: return CellError::Num;
    case 0x2A: return CellError::NA;
    case 0x2B: return CellError::GettingData;
  }
  return std::nullopt;
}

// Precondition: at least 8 bytes. memcpy reads them as the host's double without alignment or
// aliasing concerns.
double to_double(std::string_view eight) {
  double d;
  std::memcpy(&d, eight.data(), 8);
  return d;
}

struct SheetEntry {
  std::string name;
  // Where the sheet's BOF record sits in the workbook stream, taken from the BOUNDSHEET record.
  std::uint32_t offset;
};

// What the globals part of the stream says about the whole workbook.
struct Globals {
  // False only when the BOF's version field equals 0x0500. That switches text reading to
  // biff5_string with the code page.
  bool biff8 = true;
  // Set only after the globals loop ends. text() dereferences it, so no text may be read before
  // then.
  std::unique_ptr<biff::CodePage> code_page;
  std::vector<SheetEntry> sheets;
  // The vector index is the XF index that cell records refer to.
  std::vector<unsigned> xf_formats;  // per XF record: its number format id
  NumberFormats formats;
  std::vector<std::string> strings;  // the shared-string table
  std::size_t strings_held = 0;      // what it holds, its own records included

  std::optional<std::string> text(Cursor& c, int count_bytes) const {
    return biff8 ? c.biff8_string(count_bytes) : c.biff5_string(count_bytes, *code_page);
  }
  // An XF index past the table counts as not a date.
  bool shows_date(unsigned xf) const { return xf < xf_formats.size() && formats.shows_date(xf_formats[xf]); }
};

Result<Globals> read_globals(std::string_view stream) {
  Globals g;
  Records recs(stream, 0);
  Record r;
  // The stream must open with a BOF of at least 4 bytes. Otherwise its first word is compared with
  // two older signatures to give a clearer message.
  if (!recs.next(r) || r.type != kBof || r.data.size() < 4) {
    if (stream.size() >= 2 && (u16(stream, 0) == 0x0209 || u16(stream, 0) == 0x0409))
      return fail("formato Excel 2.x-4.x non supportato");
    return fail("il flusso della cartella di lavoro non inizia con un record BOF");
  }
  g.biff8 = u16(r.data, 0) != 0x0500;
  // Without a CODEPAGE record, 1252 is used.
  unsigned code_page = 1252;
  bool ended = false;
  // Excel 5/95 names and formats need the code page, which may come after them.
  std::vector<std::pair<std::uint16_t, std::string_view>> later;
  while (!ended && recs.next(r)) {
    // The read's time limit is checked on every record, so a huge stream stops once the time runs
    // out.
    if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
    std::string_view d = r.data;
    switch (r.type) {
      case kFilePass: return fail("il file è protetto da password");
      case kCodePage:
        if (d.size() >= 2) code_page = u16(d, 0);
        break;
      case kXf:
        if (d.size() >= 4) g.xf_formats.push_back(u16(d, 2));
        break;
      case kFormat:
      case kBoundSheet:
        // These records are kept as views into stream for the second pass below.
        later.push_back({r.type, d});
        break;
      case kSst: {
        // with_continues joins the SST with the records that continue it, since a large table
        // spans several.
        Cursor c(recs.with_continues(r));
        std::uint32_t total = 0, unique = 0;
        if (!c.u32(total) || !c.u32(unique)) break;
        TextBudget budget;  // millions of empty strings count too
        for (std::uint32_t i = 0; i < unique; ++i) {
          auto s = c.biff8_string(2);
          if (!s) break;  // a damaged table keeps the strings before the damage
          // Each string costs its object plus its bytes, so even empty ones draw on the budget.
          // The total is passed on to XlsBook.
          const std::size_t held = sizeof(std::string) + s->size();
          if (auto ok = budget.take(held); !ok) return fail(ok.error());
          g.strings_held += held;
          g.strings.push_back(std::move(*s));
        }
        break;
      }
      case kEof: ended = true; break;
    }
  }
  // A stream that runs out before its EOF is refused rather than read in part.
  if (!ended) return fail("file danneggiato (flusso della cartella di lavoro troncato)");
  g.code_page = std::make_unique<biff::CodePage>(code_page);
  for (auto [type, d] : later) {
    if (type == kFormat && d.size() >= 3) {
      Cursor c(d.substr(2));
      // The format id is the first u16. The code's length count takes 2 bytes in BIFF8 and 1 byte
      // in the older format.
      if (auto code = g.text(c, g.biff8 ? 2 : 1)) g.formats.declare(u16(d, 0), *code);
    } else if (type == kBoundSheet && d.size() >= 7) {
      // Only worksheets hold cells; chart sheets and macro modules are left out.
      if (d[5] != 0) continue;
      Cursor c(d.substr(6));
      // The name starts at byte 6 with a 1-byte count, and the record's first u32 is the offset.
      // One unreadable name fails the whole file.
      if (auto name = g.text(c, 1)) g.sheets.push_back({std::move(*name), u32(d, 0)});
      else return fail("file danneggiato (nome di foglio non leggibile)");
    }
  }
  return g;
}

class XlsBook final : public Workbook::Impl {
 public:
  XlsBook(std::string stream, Globals globals)
      : stream_(std::move(stream)), g_(std::move(globals)), budget_(kMaxDocumentText - g_.strings_held) {
    std::unordered_map<std::uint32_t, std::size_t> first_at;
    std::vector<std::size_t> same_as;
    for (std::size_t i = 0; i < g_.sheets.size(); ++i) {
      names_.push_back(g_.sheets[i].name);
      // try_emplace keeps the first index for each offset: offsets 100, 200, 100 give same_as {0,
      // 1, 0}.
      same_as.push_back(first_at.try_emplace(g_.sheets[i].offset, i).first->second);
    }
    shared_ = SharedCells(std::move(same_as));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }
  std::size_t same_cells_as(std::size_t index) const override { return shared_.same_as(index); }

  // Sheets whose records start at one offset are one sheet, read once.
  Result<Range> range(std::size_t index) override {
    // A sheet already read, or one sharing another sheet's offset, returns the kept result.
    if (const Result<Range>* read = shared_.kept(index)) return *read;
    auto r = read_sheet(g_.sheets.at(index).offset);
    // The result is handed to shared_ whether it succeeded or failed.
    shared_.keep(index, r);
    return r;
  }

 private:
  Result<Range> read_sheet(std::uint32_t offset) {
    Records recs(stream_, offset);
    Record r;
    if (!recs.next(r) || r.type != kBof) return fail("inizio del foglio non trovato nel flusso");
    std::vector<CellBlock> cells;
    // One shared string may be referenced by every cell; the table and the cells of
    // every sheet are held against one budget.
    TextBudget& budget = budget_;
    // budget_ is a member, so it keeps counting across every sheet read from this book. Once a
    // take fails, within stays failed: no further cell is stored and the error is returned after
    // the current record.
    Result<void> within;
    // A string result of a formula comes in the STRING record after it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> awaiting_string;
    // Charts embedded in the sheet are substreams of their own, BOF to EOF.
    for (int depth = 1; depth > 0;) {
      // Every record after the sheet's BOF is visited, and a stream that ends before the EOF fails
      // the sheet.
      if (!recs.next(r)) return fail("foglio troncato: il flusso finisce prima del record EOF");
      if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
      if (r.type == kBof) ++depth;
      if (r.type == kEof) --depth;
      // Only records at depth 1 are read. The sheet's own EOF takes depth to 0 and ends the loop,
      // while a chart's EOF brings it back to 1.
      if (depth != 1 || r.type == kBof) continue;
      std::string_view d = r.data;
      // A pending formula string is dropped as soon as any record arrives other than STRING or the
      // three types allowed between a formula and its string.
      if (awaiting_string && r.type != kString && r.type != kShrFmla && r.type != kArray && r.type != kTable)
        awaiting_string.reset();
      auto at = [&](std::uint32_t row, std::uint32_t col, Cell c) {
        if (within) within = budget.take(kHeldCellBytes + text_bytes(c));
        if (within) cells.push_back({row, col, 1, 1, std::move(c)});
      };
      switch (r.type) {
        case kNumber:
          // NUMBER: row, column and XF are u16 values at 0, 2 and 4, then the double at 6.
          if (d.size() >= 14) at(u16(d, 0), u16(d, 2), number(to_double(d.substr(6, 8)), u16(d, 4)));
          break;
        case kRk:
          if (d.size() >= 10) at(u16(d, 0), u16(d, 2), rk(u32(d, 6), u16(d, 4)));
          break;
        case kMulRk:
          if (d.size() >= 6)
            for (std::size_t k = 0; 4 + 6 * k + 6 <= d.size() - 2; ++k)
              at(u16(d, 0), u16(d, 2) + std::uint32_t(k), rk(u32(d, 4 + 6 * k + 2), u16(d, 4 + 6 * k)));
          break;
        case kLabelSst:
          if (d.size() >= 10) {
            std::uint32_t i = u32(d, 6);
            // An index past the table fails the whole sheet instead of dropping the cell.
            if (i >= g_.strings.size()) return fail(fmt::format("indice di stringa condivisa non valido: {}", i));
            at(u16(d, 0), u16(d, 2), Cell{g_.strings[i]});
          }
          break;
        case kLabel:
        case kRString:
          if (d.size() >= 8) {
            auto pieces = recs.with_continues(r);
            // The text starts after the row, column and XF, at byte 6 of the first piece.
            pieces[0] = pieces[0].substr(6);
            Cursor c(std::move(pieces));
            auto text = g_.text(c, 2);
            // The row and column are reported 1-based.
            if (!text) return fail(fmt::format("testo non leggibile nella cella R{}C{}", u16(d, 0) + 1, u16(d, 2) + 1));
            at(u16(d, 0), u16(d, 2), Cell{std::move(*text)});
          }
          break;
        case kBoolErr:
          if (d.size() >= 8) {
            std::uint8_t value = std::uint8_t(d[6]);
            // Byte 7 chooses between a boolean (0) and an error code. An unknown error code stores
            // nothing.
            if (!d[7]) at(u16(d, 0), u16(d, 2), Cell{value != 0});
            else if (auto e = error_of(value)) at(u16(d, 0), u16(d, 2), Cell{*e});
          }
          break;
        case kFormula:
          if (d.size() >= 20) {
            std::uint32_t row = u16(d, 0), col = u16(d, 2);
            std::string_view result = d.substr(6, 8);
            // A result whose u16 at offset 6 is not 0xFFFF is a plain double. Otherwise result[0]
            // selects a string, a boolean, an error or empty text.
            if (u16(result, 6) != 0xFFFF) {
              at(row, col, number(to_double(result), u16(d, 4)));
              break;
            }
            switch (std::uint8_t(result[0])) {
              // A string result waits for the STRING record that follows.
              case 0: awaiting_string.emplace(row, col); break;
              case 1: at(row, col, Cell{result[2] != 0}); break;
              case 2:
                if (auto e = error_of(std::uint8_t(result[2]))) at(row, col, Cell{*e});
                break;
              case 3: at(row, col, Cell{std::string()}); break;
            }
          }
          break;
        case kString:
          if (awaiting_string) {
            Cursor c(recs.with_continues(r));
            if (auto text = g_.text(c, 2)) at(awaiting_string->first, awaiting_string->second, Cell{std::move(*text)});
            awaiting_string.reset();
          }
          break;
      }
      if (!within) return fail(within.error());
    }
    return make_range(std::move(cells));
  }

  // When the XF's number format shows a date, the number is turned into a date serial.
  Cell number(double v, unsigned xf) const { return g_.shows_date(xf) ? Cell{DateSerial{v}} : Cell{v}; }

  // An RK value: a 30-bit integer or the top 30 bits of a double, perhaps hundredths.
  Cell rk(std::uint32_t v, unsigned xf) const {
    // Bit 1 marks an integer and bit 0 marks hundredths. The value itself sits in the top 30 bits.
    const bool integer = v & 2, hundredths = v & 1;
    if (integer && !hundredths) {
      // The signed shift keeps negative values: v = (123 << 2) | 2 gives 123.
      std::int64_t i = std::int32_t(v) >> 2;
      if (g_.shows_date(xf)) return Cell{DateSerial{double(i)}};
      return Cell{i};
    }
    double d;
    if (integer) {
      d = double(std::int32_t(v) >> 2);
    } else {
      // The 30 bits become the high bits of a double whose low 34 bits are zero.
      std::uint64_t bits = std::uint64_t(v & 0xFFFFFFFC) << 32;
      std::memcpy(&d, &bits, 8);
    }
    // Example: v = (12345 << 2) | 3 gives 12345 / 100 = 123.45.
    if (hundredths) d /= 100;
    return number(d, xf);
  }

  std::string stream_;
  Globals g_;
  TextBudget budget_;
  std::vector<std::string> names_;
  SharedCells shared_;  // by the offset each sheet's records start at
};

}  // namespace

Result<Workbook> open_xls(const std::string& path) {
  // Every failure is wrapped with the "File XLS non valido" context and the reason's own message.
  auto bad = [](const Error& why) { return fail(why.outermost().context("File XLS non valido: " + why.message())); };
  std::string stream;
  {
    auto file = DocumentFile::open(path);
    if (!file) {
      const std::string why = "file non trovato o non leggibile";
      return fail(file.error().with_context(why).with_context("File XLS non valido: " + why));
    }
    // Sizes first: nothing of a file past the bound is read.
    if (file->size() > kMaxDocumentFile) return bad(document_file_too_large(kMaxDocumentFile));
    auto s = biff::workbook_stream(*file);
    if (!s) return bad(s.error());
    // The file is closed at the end of this block; only the extracted stream is kept.
    stream = std::move(*s);
  }
  auto globals = read_globals(stream);
  if (!globals) return bad(globals.error());
  // The stream moves into XlsBook, because each sheet is read from it later.
  return Workbook(std::make_unique<XlsBook>(std::move(stream), std::move(*globals)), WorkbookKind::Xls);
}

}  // namespace corvane::documents
