// XLSX: workbook.xml for the sheet order, its relationships for the sheet parts, shared
// strings, the cell styles that mark date formats, and each sheet's <sheetData>. Every
// part is read as it inflates, event by event, and once: sheets that name one part share
// its cells. What the parts inflate and what the reader keeps of them (cells, strings)
// are taken from the one budget of the document.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "documents/date_formats.hpp"
#include "documents/number_format.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xml_pull.hpp"
#include "documents/zip_archive.hpp"

namespace corvane::documents {

namespace {

using xml::as_unsigned;
using xml::attr_unsigned;
using xml::PullReader;
using Event = PullReader::Event;

// The last position of a sheet: column XFD, row 1048576.
constexpr std::uint32_t kMaxColumns = 16384;
constexpr std::uint32_t kMaxRows = 1048576;

std::string dir_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of the part that names it.
std::string resolve(const std::string& base_dir, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                            : base_dir + std::string(target);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view local_name(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A name or value against a literal, inline wherever the readers compare them per event
// and per cell, whatever else this file asks of the inliner.
[[gnu::always_inline]] inline bool is(std::string_view a, std::string_view b) {
  return a.size() == b.size() && __builtin_memcmp(a.data(), b.data(), b.size()) == 0;
}


// The UTF-16 unit of an "_xHHHH_" escape at `i`, or -1.
int xstring_unit(const std::string& s, std::size_t i) {
  if (s.compare(i, 2, "_x") != 0 || i + 7 > s.size() || s[i + 6] != '_') return -1;
  unsigned v = 0;
  auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
  return r.ec == std::errc() && r.ptr == s.data() + i + 6 ? int(v) : -1;
}

// ST_Xstring escapes: "_x000D_" stands for one UTF-16 code unit, so a character past
// U+FFFF is two escapes, a surrogate pair; a surrogate without its other half is U+FFFD.
std::string unescape_xstring(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const int unit = xstring_unit(s, i);
    if (unit < 0) {
      out += s[i++];
      continue;
    }
    char32_t cp = char32_t(unit);
    i += 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = xstring_unit(s, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + char32_t(low - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The text of a <si> or <is> read event by event from just after its start: the first
// text node of each <t> child, or of each <t> inside an <r> run; phonetic runs (<rPh>)
// are readings, not content. Ends after the element's own end.
class RichText {
 public:
  explicit RichText(std::size_t depth) : depth_(depth) {}
  // False once the element has ended.
  bool feed(const PullReader& x, Event e) {
    const std::size_t d = x.depth();
    if (e == Event::Start) {
      std::string_view n = local_name(x.name());
      if (d == depth_ + 1) {
        in_t_ = is(n, "t");
        in_r_ = is(n, "r");
        got_ = false;
      } else if (d == depth_ + 2 && in_r_) {
        in_t_ = is(n, "t");
        got_ = false;
      }
    } else if (e == Event::End) {
      if (d < depth_) return false;
      if (d == depth_) in_t_ = in_r_ = false;
      else if (d == depth_ + 1 && in_r_) in_t_ = false;
    } else if (e == Event::Text && in_t_ && !got_ && d == depth_ + (in_r_ ? 2 : 1)) {
      text_ += x.text();
      got_ = true;
    }
    return true;
  }
  std::string take() { return unescape_xstring(std::move(text_)); }

 private:
  std::size_t depth_;  // of the element itself
  bool in_t_ = false, in_r_ = false, got_ = false;
  std::string text_;
};

// Reads a part event by event. `on` sees each event (the reader positioned on it); a
// missing part reads as no events. The part inflates within the document bound.
template <class F>
Result<bool> read_part(const ZipArchive& zip, const std::string& part, F&& on) {
  auto entry = zip.open_entry(part);
  if (!entry) return fail(entry.error());
  if (!*entry) return false;
  ZipEntry& in = **entry;
  PullReader x([&in](char* buf, std::size_t n) { return in.read(buf, n); }, part);
  for (;;) {
    auto e = x.next();
    if (!e) return fail(e.error());
    if (*e == Event::Done) return true;
    if (auto ok = on(x, *e); !ok) return fail(ok.error());
  }
}

// Whether the reader is inside the first element named `root` at the top of a part
// (later ones of that name are left out, as the tree reader's first-child lookup did).
class FirstRoot {
 public:
  explicit FirstRoot(std::string_view root) : root_(root) {}
  void feed(const PullReader& x, Event e) {
    if (e == Event::Start && x.depth() == 1 && !seen_ && is(local_name(x.name()), root_)) seen_ = inside_ = true;
    else if (e == Event::End && x.depth() == 0) inside_ = false;
  }
  bool inside() const { return inside_; }
  bool seen() const { return seen_; }

 private:
  std::string_view root_;
  bool seen_ = false, inside_ = false;
};

struct SheetRef {
  std::string name;
  std::string part;
};

// A rough cost of one entry of a hashed map, besides its key and value.
constexpr std::size_t kMapEntryBytes = 64;

Result<std::uint32_t> parse_ref(std::string_view ref, std::uint32_t& col) {
  std::uint64_t c = 0;
  std::size_t p = 0;
  while (p < ref.size() && ((ref[p] >= 'A' && ref[p] <= 'Z') || (ref[p] >= 'a' && ref[p] <= 'z'))) {
    c = c * 26 + unsigned((ref[p] | 0x20) - 'a' + 1);
    if (c > kMaxColumns) return fail(fmt::format("riferimento di cella non valido: {}", ref));
    ++p;
  }
  std::uint64_t r = 0;
  auto res = std::from_chars(ref.data() + p, ref.data() + ref.size(), r);
  if (c == 0 || res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r == 0 || r > kMaxRows)
    return fail(fmt::format("riferimento di cella non valido: {}", ref));
  col = std::uint32_t(c - 1);
  return std::uint32_t(r - 1);
}

std::optional<CellError> parse_error(std::string_view v) {
  if (v == "#DIV/0!") return CellError::Div0;
  if (v == "#N/A") return CellError::NA;
  if (v == "#NAME?") return CellError::Name;
  if (v == "#NULL!") return CellError::Null;
  if (v == "#NUM!") return CellError::Num;
  if (v == "#REF!") return CellError::Ref;
  if (v == "#VALUE!") return CellError::Value;
  if (v == "#GETTING_DATA" || v == "#DATA!") return CellError::GettingData;
  return std::nullopt;
}

// A plain decimal of at most 15 digits ("-12.25"), as from_chars reads it (kPow10).
std::optional<double> short_decimal(std::string_view v) {
  std::size_t i = v.size() && v[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  std::uint64_t n = 0;
  std::size_t digits = 0, point = 0, frac = 0;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      n = n * 10 + unsigned(v[i] - '0');
      ++digits;
      if (point) ++frac;
    } else if (v[i] == '.' && !point && digits > 0) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || digits > 15 || (point && frac == 0)) return std::nullopt;
  const double d = double(n) / kPow10[frac];
  return negative ? -d : d;
}

std::optional<double> parse_double(std::string_view v) {
  v = trim_xml_space(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (auto d = short_decimal(v)) return d;
  // Past the double range the value rounds to infinity or to zero, as a double reader
  // gives it, and the sheet keeps its other cells.
  return read_whole_double(v);
}

// The t attribute of a cell: a number for none, or for one the format does not name.
enum class CellType { Number, Shared, Inline, Str, Bool, Error, Date };

CellType cell_type(std::string_view t) {
  if (is(t, "s")) return CellType::Shared;
  if (is(t, "inlineStr")) return CellType::Inline;
  if (is(t, "str")) return CellType::Str;
  if (is(t, "b")) return CellType::Bool;
  if (is(t, "e")) return CellType::Error;
  if (is(t, "d")) return CellType::Date;
  return CellType::Number;
}

// What a <c> element holds, gathered while it is read; one for the whole sheet, its
// texts keeping their storage from cell to cell.
struct CellMarkup {
  CellType type = CellType::Number;
  std::optional<std::uint64_t> style;
  bool has_v = false, has_is = false;
  std::string v;  // the first text of the first <v>, its pieces joined
  std::string inline_text;

  void start(const PullReader& x) {
    type = cell_type(x.attribute("t").value_or(""));
    style.reset();
    if (auto s = x.attribute("s")) style = as_unsigned(*s, UINT64_MAX);
    has_v = has_is = false;
    v.clear();
    inline_text.clear();
  }
};

class XlsxBook final : public Workbook::Impl {
 public:
  XlsxBook(ZipArchive zip, std::vector<SheetRef> sheets, std::vector<std::string> strings, std::vector<bool> date_xf)
      : zip_(std::move(zip)), sheets_(std::move(sheets)), strings_(std::move(strings)), date_xf_(std::move(date_xf)) {
    std::vector<std::string_view> parts;
    for (auto& s : sheets_) {
      names_.push_back(s.name);
      parts.push_back(s.part);
    }
    shared_ = SharedCells(SharedCells::first_of_each(parts));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }
  std::size_t same_cells_as(std::size_t index) const override { return shared_.same_as(index); }

  Result<Range> range(std::size_t index) override {
    if (const Result<Range>* read = shared_.kept(index)) return *read;
    auto r = read_sheet(sheets_.at(index));
    // Kept for the other sheets that name the part: their cells are these.
    shared_.keep(index, r);
    return r;
  }

 private:
  Result<Range> read_sheet(const SheetRef& ref) {
    std::vector<CellBlock> cells;
    TextBudget& budget = zip_.budget();
    FirstRoot worksheet("worksheet");
    bool data_seen = false, in_data = false, in_row = false, in_cell = false;
    std::uint32_t next_row = 0, r = 0, next_col = 0, col = 0, cell_row = 0;
    CellMarkup cell;
    // Inside the cell: 1 for its first <v>, 2 for its first <is>.
    int in_child = 0;
    bool got_v = false;
    std::optional<RichText> rich;

    auto on = [&](const PullReader& x, Event e) -> Result<void> {
      worksheet.feed(x, e);
      const std::size_t d = x.depth();
      if (rich && !rich->feed(x, e)) {
        cell.inline_text = rich->take();
        rich.reset();
      }
      if (e == Event::Start) {
        std::string_view n = local_name(x.name());
        if (d == 2 && worksheet.inside() && !data_seen && is(n, "sheetData")) {
          data_seen = in_data = true;
        } else if (d == 3 && in_data && is(n, "row")) {
          in_row = true;
          r = next_row;
          if (auto ra = x.attribute("r")) {
            std::uint64_t v = as_unsigned(*ra, UINT64_MAX);
            if (v == 0 || v > kMaxRows) return fail(fmt::format("numero di riga non valido: {}", *ra));
            r = std::uint32_t(v - 1);
          } else if (r >= kMaxRows) {
            return fail("area del foglio oltre i limiti del formato");
          }
          next_row = r + 1;
          next_col = 0;
        } else if (d == 4 && in_row && is(n, "c")) {
          in_cell = true;
          col = next_col;
          cell_row = r;
          if (auto ref_attr = x.attribute("r")) {
            auto pr = parse_ref(*ref_attr, col);
            if (!pr) return fail(pr.error());
            cell_row = *pr;
          } else if (col >= kMaxColumns) {
            return fail("area del foglio oltre i limiti del formato");
          }
          next_col = col + 1;
          cell.start(x);
          in_child = 0;
          got_v = false;
        } else if (d == 5 && in_cell) {
          if (is(n, "v") && !cell.has_v) {
            cell.has_v = true;
            in_child = 1;
          } else if (is(n, "is") && !cell.has_is) {
            cell.has_is = true;
            in_child = 2;
            rich.emplace(d);
          }
        }
      } else if (e == Event::Text) {
        if (in_child == 1 && d == 5 && !got_v) {
          cell.v = x.text();
          got_v = true;
        }
      } else if (e == Event::End) {
        if (d == 4 && in_child) in_child = 0;
        else if (d == 3 && in_cell) {
          in_cell = false;
          auto value = cell_value(cell);
          if (!value) return fail(value.error());
          if (!is_empty(*value)) {
            if (auto ok = budget.take(kHeldCellBytes + text_bytes(*value)); !ok) return fail(ok.error());
            cells.push_back({cell_row, col, 1, 1, std::move(*value)});
          }
        } else if (d == 2) in_row = false;
        else if (d == 1) in_data = false;
      }
      return {};
    };
    auto found = read_part(zip_, ref.part, on);
    if (!found) return fail(found.error());
    if (!*found) return fail(fmt::format("parte {} mancante nell'archivio", ref.part));
    return make_range(std::move(cells));
  }

  Result<Cell> cell_value(const CellMarkup& c) const {
    const CellType t = c.type;
    if (t == CellType::Inline) {
      if (!c.has_is) return Cell{};
      return Cell{c.inline_text};
    }
    if (!c.has_v) return Cell{};  // a styled position, or a formula without a cached result
    std::string_view text = c.v;
    if (t == CellType::Shared) {
      // An index is a number, white space around it allowed; an empty <v/> holds none.
      if (text.empty()) return Cell{};
      std::string_view digits = trim_xml_space(text);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::size_t idx = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), idx);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || idx >= strings_.size())
        return fail(fmt::format("indice di stringa condivisa non valido: {}", text));
      return Cell{strings_[idx]};
    }
    if (t == CellType::Str) return Cell{std::string(text)};
    if (t == CellType::Bool) {
      std::string_view flag = trim_xml_space(text);
      if (flag.empty()) return Cell{};
      return Cell{flag != "0" && flag != "false"};
    }
    if (t == CellType::Error) {
      if (auto e = parse_error(text)) return Cell{*e};
      return Cell{std::string(text)};
    }
    if (t == CellType::Date) {
      if (text.empty()) return Cell{};
      return Cell{IsoDateTime{std::string(text)}};
    }
    if (text.empty()) return Cell{};
    auto d = parse_double(text);
    if (!d) return fail(fmt::format("valore numerico non valido: {}", text));
    std::uint64_t s = c.style.value_or(0);
    if (s < date_xf_.size() && date_xf_[s]) return Cell{DateSerial{*d}};
    return Cell{*d};
  }

  ZipArchive zip_;
  std::vector<SheetRef> sheets_;
  SharedCells shared_;  // by the part each sheet names
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  std::vector<bool> date_xf_;
};

// The Relationship children of a part's first Relationships element, in order.
struct Relationship {
  std::string id, type, target;
};
Result<std::vector<Relationship>> relationships(const ZipArchive& zip, const std::string& part, TextBudget& held) {
  std::vector<Relationship> out;
  FirstRoot root("Relationships");
  auto read = read_part(zip, part, [&](const PullReader& x, Event e) -> Result<void> {
    root.feed(x, e);
    if (e == Event::Start && x.depth() == 2 && root.inside() && local_name(x.name()) == "Relationship") {
      Relationship rel{std::string(x.attribute("Id").value_or("")), std::string(x.attribute("Type").value_or("")),
                       std::string(x.attribute("Target").value_or(""))};
      if (auto ok = held.take(sizeof rel + rel.id.size() + rel.type.size() + rel.target.size()); !ok) return ok;
      out.push_back(std::move(rel));
    }
    return {};
  });
  if (!read) return fail(read.error());
  return out;
}

// Where the workbook's parts are, from the package's and the workbook's relationships.
struct WorkbookParts {
  std::string workbook = "xl/workbook.xml";
  std::string base;  // the workbook part's folder
  std::string strings, styles;
  std::unordered_map<std::string, std::string> targets;  // relationship id to part
};

Result<WorkbookParts> workbook_parts(const ZipArchive& zip, TextBudget& held) {
  WorkbookParts p;
  {
    auto rels = relationships(zip, "_rels/.rels", held);
    if (!rels) return fail(rels.error());
    for (const auto& rel : *rels)
      if (ends_with(rel.type, "/officeDocument")) p.workbook = resolve("", rel.target);
  }
  p.base = dir_of(p.workbook);
  const std::string rels_part = p.base + "_rels/" + p.workbook.substr(p.base.size()) + ".rels";
  p.strings = p.base + "sharedStrings.xml";
  p.styles = p.base + "styles.xml";
  auto rels = relationships(zip, rels_part, held);
  if (!rels) return fail(rels.error());
  for (const auto& rel : *rels) {
    std::string target = resolve(p.base, rel.target);
    if (ends_with(rel.type, "/sharedStrings")) p.strings = target;
    if (ends_with(rel.type, "/styles")) p.styles = target;
    if (auto ok = held.take(kMapEntryBytes + rel.id.size() + target.size()); !ok) return fail(ok.error());
    p.targets[rel.id] = target;
  }
  return p;
}

// The sheets the workbook part lists, each with its name and part.
Result<std::vector<SheetRef>> sheet_list(const ZipArchive& zip, const WorkbookParts& p, TextBudget& held) {
  std::vector<SheetRef> sheets;
  // A DOCX or any other ZIP has no workbook part, or names another main part.
  FirstRoot book("workbook");
  bool list_seen = false, in_list = false;
  auto read = read_part(zip, p.workbook, [&](const PullReader& x, Event e) -> Result<void> {
    book.feed(x, e);
    if (e == Event::Start) {
      std::string_view n = local_name(x.name());
      if (x.depth() == 2 && book.inside() && !list_seen && n == "sheets") {
        list_seen = in_list = true;
      } else if (x.depth() == 3 && in_list && n == "sheet") {
        std::string id(x.attribute_local("id").value_or(""));
        auto it = p.targets.find(id);
        std::string part = it != p.targets.end()
                               ? it->second
                               : p.base + "worksheets/sheet" + std::string(x.attribute("sheetId").value_or("")) + ".xml";
        SheetRef sheet{std::string(x.attribute("name").value_or("")), part};
        // The name is held twice: the workbook lists the names apart; with the
        // record, what tells which sheets name one part.
        if (auto ok = held.take(sizeof sheet + sizeof(std::string) + 2 * sheet.name.size() + part.size() +
                                sizeof(std::string_view) + sizeof(std::size_t) + kMapEntryBytes);
            !ok)
          return ok;
        sheets.push_back(std::move(sheet));
      }
    } else if (e == Event::End && x.depth() == 1) {
      in_list = false;
    }
    return {};
  });
  if (!read) return fail(read.error());
  if (!*read) return fail(fmt::format("non è una cartella di lavoro (manca la parte {})", p.workbook));
  if (!book.seen())
    return fail(fmt::format("non è una cartella di lavoro ({} non descrive un foglio di calcolo)", p.workbook));
  return sheets;
}

// Every string is held until the workbook closes: its text and its own record, so millions
// of empty strings count too.
Result<std::vector<std::string>> shared_strings(const ZipArchive& zip, const std::string& part, TextBudget& held) {
  std::vector<std::string> strings;
  FirstRoot sst("sst");
  std::optional<RichText> rich;
  auto read = read_part(zip, part, [&](const PullReader& x, Event e) -> Result<void> {
    sst.feed(x, e);
    if (rich && !rich->feed(x, e)) {
      std::string s = rich->take();
      rich.reset();
      if (auto ok = held.take(sizeof(std::string) + s.size()); !ok) return ok;
      strings.push_back(std::move(s));
    }
    if (e == Event::Start && x.depth() == 2 && sst.inside() && is(local_name(x.name()), "si")) rich.emplace(2);
    return {};
  });
  if (!read) return fail(read.error());
  return strings;
}

// For each cell style, whether its number format shows a date.
Result<std::vector<bool>> date_styles(const ZipArchive& zip, const std::string& part, TextBudget& held) {
  FirstRoot sheet("styleSheet");
  // Inside the first <numFmts> (1) or the first <cellXfs> (2).
  int in_list = 0;
  bool formats_seen = false, xfs_seen = false;
  NumberFormats formats;
  std::vector<unsigned> xf_formats;
  auto read = read_part(zip, part, [&](const PullReader& x, Event e) -> Result<void> {
    sheet.feed(x, e);
    if (e == Event::Start) {
      std::string_view n = local_name(x.name());
      if (x.depth() == 2 && sheet.inside()) {
        if (n == "numFmts" && !formats_seen) formats_seen = true, in_list = 1;
        else if (n == "cellXfs" && !xfs_seen) xfs_seen = true, in_list = 2;
      } else if (x.depth() == 3 && in_list == 1 && n == "numFmt") {
        if (auto ok = held.take(kMapEntryBytes); !ok) return ok;
        formats.declare(unsigned(attr_unsigned(x, "numFmtId", UINT32_MAX, 0)), x.attribute("formatCode").value_or(""));
      } else if (x.depth() == 3 && in_list == 2 && n == "xf") {
        if (auto ok = held.take(sizeof(unsigned) + 1); !ok) return ok;
        xf_formats.push_back(unsigned(attr_unsigned(x, "numFmtId", UINT32_MAX, 0)));
      }
    } else if (e == Event::End && x.depth() == 1) {
      in_list = 0;
    }
    return {};
  });
  if (!read) return fail(read.error());
  // Formats may be declared after the styles that use them.
  std::vector<bool> date_xf;
  date_xf.reserve(xf_formats.size());
  for (unsigned id : xf_formats) date_xf.push_back(formats.shows_date(id));
  return date_xf;
}

Result<Workbook> open_xlsx_impl(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  // What the workbook holds (relationships, sheet names, shared strings, styles), each
  // piece with its own record, so a small archive cannot make the reader hold
  // gigabytes of empty strings or styles.
  TextBudget& held = zip->budget();
  auto parts = workbook_parts(*zip, held);
  if (!parts) return fail(parts.error());
  auto sheets = sheet_list(*zip, *parts, held);
  if (!sheets) return fail(sheets.error());
  auto strings = shared_strings(*zip, parts->strings, held);
  if (!strings) return fail(strings.error());
  auto date_xf = date_styles(*zip, parts->styles, held);
  if (!date_xf) return fail(date_xf.error());
  return Workbook(std::make_unique<XlsxBook>(std::move(*zip), std::move(*sheets), std::move(*strings),
                                             std::move(*date_xf)),
                  WorkbookKind::Xlsx);
}

}  // namespace

Result<Workbook> open_xlsx(const std::string& path) {
  auto r = open_xlsx_impl(path);
  // Without the archive module nothing is known of the file.
  if (!r && r.error().kind() == Error::Kind::Unavailable) return r;
  if (!r) return fail(r.error().with_context("File XLSX non valido: " + r.error().message()));
  return r;
}

}  // namespace corvane::documents
