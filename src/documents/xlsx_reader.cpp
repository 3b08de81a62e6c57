// XLSX: workbook.xml for the sheet order, its relationships for the sheet parts, shared
// strings, the cell styles that mark date formats, and each sheet's <sheetData>.
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <cmath>
#include <unordered_map>

#include "documents/date_formats.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xml_util.hpp"
#include "documents/zip_archive.hpp"

namespace corvane::documents {

namespace {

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

// ST_Xstring escapes: "_x000D_" stands for one UTF-16 code unit.
std::string unescape_xstring(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_') {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
        char32_t cp = v;
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) {
          out += char(0xC0 | (cp >> 6));
          out += char(0x80 | (cp & 0x3F));
        } else {
          out += char(0xE0 | (cp >> 12));
          out += char(0x80 | ((cp >> 6) & 0x3F));
          out += char(0x80 | (cp & 0x3F));
        }
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The text of a <si> or <is>: its <t>, or the <t> of each rich-text run; phonetic
// runs (<rPh>) are readings, not content.
std::string rich_text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (xml::is(c, "t")) {
      out += c.text().get();
    } else if (xml::is(c, "r")) {
      for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
        if (xml::is(t, "t")) out += t.text().get();
    }
  }
  return unescape_xstring(std::move(out));
}

struct SheetRef {
  std::string name;
  std::string part;
};

Result<std::uint32_t> parse_ref(const char* ref, std::uint32_t& col) {
  std::uint64_t c = 0;
  const char* p = ref;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
    c = c * 26 + unsigned((*p | 0x20) - 'a' + 1);
    if (c > 16384) return fail(fmt::format("riferimento di cella non valido: {}", ref));
    ++p;
  }
  std::uint64_t r = 0;
  auto res = std::from_chars(p, p + std::strlen(p), r);
  if (c == 0 || res.ec != std::errc() || *res.ptr != 0 || r == 0 || r > 1048576)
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

std::optional<double> parse_double(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
    v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return d;
}

class XlsxBook final : public Workbook::Impl {
 public:
  XlsxBook(ZipArchive zip, std::vector<SheetRef> sheets, std::vector<std::string> strings, std::vector<bool> date_xf)
      : zip_(std::move(zip)), sheets_(std::move(sheets)), strings_(std::move(strings)), date_xf_(std::move(date_xf)) {
    for (auto& s : sheets_) names_.push_back(s.name);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Range> range(std::size_t index) override {
    const SheetRef& ref = sheets_.at(index);
    auto text = zip_.read(ref.part);
    if (!text) return fail(text.error());
    if (!*text) return fail(fmt::format("parte {} mancante nell'archivio", ref.part));
    pugi::xml_document doc;
    if (auto p = xml::parse(doc, **text, ref.part); !p) return fail(p.error());
    text->reset();

    std::vector<SparseCell> cells;
    TextBudget budget;  // one shared string may be referenced by every cell
    pugi::xml_node data = xml::child(xml::child(doc, "worksheet"), "sheetData");
    std::uint32_t next_row = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (!xml::is(row, "row")) continue;
      std::uint32_t r = next_row;
      if (auto ra = row.attribute("r")) {
        unsigned long long v = ra.as_ullong();
        if (v == 0 || v > 1048576) return fail(fmt::format("numero di riga non valido: {}", ra.value()));
        r = std::uint32_t(v - 1);
      }
      next_row = r + 1;
      std::uint32_t next_col = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (!xml::is(c, "c")) continue;
        std::uint32_t col = next_col, cr = r;
        if (auto ref_attr = c.attribute("r")) {
          auto pr = parse_ref(ref_attr.value(), col);
          if (!pr) return fail(pr.error());
          cr = *pr;
        }
        next_col = col + 1;
        auto value = cell_value(c);
        if (!value) return fail(value.error());
        if (auto ok = budget.take(text_bytes(*value)); !ok) return fail(ok.error());
        if (!is_empty(*value)) cells.push_back({cr, col, std::move(*value)});
      }
    }
    return make_range(std::move(cells));
  }

 private:
  Result<Cell> cell_value(const pugi::xml_node& c) const {
    std::string_view t = c.attribute("t").value();
    if (t == "inlineStr") {
      pugi::xml_node is = xml::child(c, "is");
      if (!is) return Cell{};
      return Cell{rich_text(is)};
    }
    pugi::xml_node v = xml::child(c, "v");
    if (!v) return Cell{};  // a styled position, or a formula without a cached result
    std::string_view text = v.text().get();
    if (t == "s") {
      std::size_t idx = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), idx);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size() || idx >= strings_.size())
        return fail(fmt::format("indice di stringa condivisa non valido: {}", text));
      return Cell{strings_[idx]};
    }
    if (t == "str") return Cell{std::string(text)};
    if (t == "b") return Cell{text != "0" && text != "false"};
    if (t == "e") {
      if (auto e = parse_error(text)) return Cell{*e};
      return Cell{std::string(text)};
    }
    if (t == "d") {
      if (text.empty()) return Cell{};
      return Cell{IsoDateTime{std::string(text)}};
    }
    if (text.empty()) return Cell{};
    auto d = parse_double(text);
    if (!d) return fail(fmt::format("valore numerico non valido: {}", text));
    unsigned long long s = c.attribute("s").as_ullong(0);
    if (s < date_xf_.size() && date_xf_[s]) return Cell{DateSerial{*d}};
    return Cell{*d};
  }

  ZipArchive zip_;
  std::vector<SheetRef> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  std::vector<bool> date_xf_;
};

// A null node when there is no such part.
Result<pugi::xml_node> load_part(const ZipArchive& zip, const std::string& part, pugi::xml_document& doc) {
  auto text = zip.read(part);
  if (!text) return fail(text.error());
  if (!*text) return pugi::xml_node{};
  if (auto p = xml::parse(doc, **text, part); !p) return fail(p.error());
  return pugi::xml_node(doc);
}

Result<Workbook> open_xlsx_impl(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());

  std::string workbook_part = "xl/workbook.xml";
  {
    pugi::xml_document doc;
    auto root = load_part(*zip, "_rels/.rels", doc);
    if (!root) return fail(root.error());
    for (pugi::xml_node rel : xml::child(*root, "Relationships").children())
      if (xml::is(rel, "Relationship") && ends_with(rel.attribute("Type").value(), "/officeDocument"))
        workbook_part = resolve("", rel.attribute("Target").value());
  }
  const std::string base = dir_of(workbook_part);
  std::string rels_part = base + "_rels/" + workbook_part.substr(base.size()) + ".rels";

  std::unordered_map<std::string, std::string> targets;
  std::string strings_part = base + "sharedStrings.xml", styles_part = base + "styles.xml";
  {
    pugi::xml_document doc;
    auto root = load_part(*zip, rels_part, doc);
    if (!root) return fail(root.error());
    for (pugi::xml_node rel : xml::child(*root, "Relationships").children()) {
      if (!xml::is(rel, "Relationship")) continue;
      std::string target = resolve(base, rel.attribute("Target").value());
      std::string_view type = rel.attribute("Type").value();
      if (ends_with(type, "/sharedStrings")) strings_part = target;
      if (ends_with(type, "/styles")) styles_part = target;
      targets[rel.attribute("Id").value()] = target;
    }
  }

  std::vector<SheetRef> sheets;
  {
    pugi::xml_document doc;
    // A DOCX or any other ZIP has no workbook part, or names another main part.
    auto root = load_part(*zip, workbook_part, doc);
    if (!root) return fail(root.error());
    if (!*root) return fail(fmt::format("non è una cartella di lavoro (manca la parte {})", workbook_part));
    pugi::xml_node book = xml::child(*root, "workbook");
    if (!book)
      return fail(fmt::format("non è una cartella di lavoro ({} non descrive un foglio di calcolo)", workbook_part));
    pugi::xml_node list = xml::child(book, "sheets");
    for (pugi::xml_node s : list.children()) {
      if (!xml::is(s, "sheet")) continue;
      std::string id = xml::attr(s, "id").value();
      auto it = targets.find(id);
      std::string part = it != targets.end() ? it->second
                                             : base + "worksheets/sheet" + s.attribute("sheetId").value() + ".xml";
      sheets.push_back({s.attribute("name").value(), part});
    }
  }

  std::vector<std::string> strings;
  {
    pugi::xml_document doc;
    auto root = load_part(*zip, strings_part, doc);
    if (!root) return fail(root.error());
    for (pugi::xml_node si : xml::child(*root, "sst").children())
      if (xml::is(si, "si")) strings.push_back(rich_text(si));
  }

  std::vector<bool> date_xf;
  {
    pugi::xml_document doc;
    auto root = load_part(*zip, styles_part, doc);
    if (!root) return fail(root.error());
    pugi::xml_node sheet = xml::child(*root, "styleSheet");
    NumberFormats formats;
    for (pugi::xml_node f : xml::child(sheet, "numFmts").children())
      if (xml::is(f, "numFmt")) formats.declare(f.attribute("numFmtId").as_uint(), f.attribute("formatCode").value());
    for (pugi::xml_node xf : xml::child(sheet, "cellXfs").children())
      if (xml::is(xf, "xf")) date_xf.push_back(formats.shows_date(xf.attribute("numFmtId").as_uint(0)));
  }

  return Workbook(std::make_unique<XlsxBook>(std::move(*zip), std::move(sheets), std::move(strings),
                                             std::move(date_xf)),
                  WorkbookKind::Xlsx);
}

}  // namespace

Result<Workbook> open_xlsx(const std::string& path) {
  auto r = open_xlsx_impl(path);
  if (!r) return fail(r.error().with_context("File XLSX non valido: " + r.error().message()));
  return r;
}

}  // namespace corvane::documents
