// ODS: content.xml, one <table:table> per sheet. Repeated rows and cells are kept as
// runs and never expanded, so a sheet styled down to row 1048576 costs nothing.
#include <fmt/format.h>

#include <charconv>

#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xml_util.hpp"
#include "documents/zip_archive.hpp"

namespace corvane::documents {

namespace {

constexpr std::uint64_t kMaxRows = 1u << 20;
constexpr std::uint64_t kMaxCols = 1u << 14;
// Nesting beyond this is no real document; it would only exhaust the stack.
constexpr int kMaxDepth = 64;

// The text of one <text:p> (or nested span): spaces, tabs and line breaks are elements.
void paragraph_text(const pugi::xml_node& n, std::string& out, int depth = 0) {
  if (depth > kMaxDepth) return;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Past the bound the cell is refused anyway (its runs count it); stop growing it.
    if (out.size() > kMaxDocumentText) return;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      std::string_view name = xml::local_name(c.name());
      if (name == "s") {
        unsigned count = xml::attr(c, "c").as_uint(1);
        out.append(std::min(count, 1024u), ' ');
      } else if (name == "tab") {
        out += '\t';
      } else if (name == "line-break") {
        out += '\n';
      } else if (name == "annotation" || name == "note") {
        // comments are not cell content
      } else {
        paragraph_text(c, out, depth + 1);
      }
    }
  }
}

// The paragraphs of a cell joined by line breaks; nullopt when it has none.
std::optional<std::string> cell_text(const pugi::xml_node& cell) {
  std::optional<std::string> out;
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (!xml::is(p, "p")) continue;
    if (out) *out += '\n';
    else out.emplace();
    paragraph_text(p, *out);
  }
  return out;
}

std::optional<CellError> parse_error(std::string_view v) {
  static const std::pair<std::string_view, CellError> codes[] = {
      {"#DIV/0!", CellError::Div0}, {"#N/A", CellError::NA},     {"#NAME?", CellError::Name},
      {"#NULL!", CellError::Null},  {"#NUM!", CellError::Num},   {"#REF!", CellError::Ref},
      {"#VALUE!", CellError::Value}, {"Err:502", CellError::Value}};
  for (auto& [k, e] : codes)
    if (v == k) return e;
  return std::nullopt;
}

Result<Cell> cell_value(const pugi::xml_node& c) {
  std::string_view calc_type = c.attribute("calcext:value-type").value();
  std::string_view type = c.attribute("office:value-type").value();
  if (calc_type == "error") {
    auto text = cell_text(c);
    if (auto e = parse_error(text.value_or(""))) return Cell{*e};
    return Cell{CellError::Value};
  }
  if (type == "float" || type == "percentage" || type == "currency") {
    std::string_view v = c.attribute("office:value").value();
    double d = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
      return fail(fmt::format("valore numerico non valido: {}", v));
    return Cell{d};
  }
  if (type == "boolean") {
    std::string_view v = c.attribute("office:boolean-value").value();
    return Cell{v == "true" || v == "1"};
  }
  if (type == "date") return Cell{IsoDateTime{c.attribute("office:date-value").value()}};
  if (type == "time") return Cell{IsoDuration{c.attribute("office:time-value").value()}};
  if (type == "string") {
    if (auto s = c.attribute("office:string-value")) return Cell{std::string(s.value())};
    return Cell{cell_text(c).value_or("")};
  }
  // No declared type: the paragraphs are the content, if any.
  auto text = cell_text(c);
  if (text && !text->empty()) return Cell{std::move(*text)};
  return Cell{};
}

struct Walker {
  std::vector<CellBlock> runs;  // one value repeated over a block of rows and columns
  std::uint64_t row = 0;
  TextBudget budget;  // a run's text counts once for every cell it covers

  Result<void> rows_of(const pugi::xml_node& parent, int depth = 0) {
    if (depth > kMaxDepth) return fail("gruppi di righe annidati troppo in profondità");
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view name = xml::local_name(n.name());
      if (name == "table-row") {
        if (auto r = one_row(n); !r) return r;
      } else if (name == "table-header-rows" || name == "table-rows" || name == "table-row-group") {
        if (auto r = rows_of(n, depth + 1); !r) return r;
      }
    }
    return {};
  }

  Result<void> one_row(const pugi::xml_node& row_node) {
    std::uint64_t repeat = std::max<std::uint64_t>(1, xml::attr(row_node, "number-rows-repeated").as_ullong(1));
    std::uint64_t col = 0;
    for (pugi::xml_node c = row_node.first_child(); c; c = c.next_sibling()) {
      if (!xml::is(c, "table-cell") && !xml::is(c, "covered-table-cell")) continue;
      std::uint64_t span = std::max<std::uint64_t>(1, xml::attr(c, "number-columns-repeated").as_ullong(1));
      auto value = cell_value(c);
      if (!value) return fail(value.error());
      if (!is_empty(*value)) {
        if (row + repeat > kMaxRows || col + span > kMaxCols)
          return fail("area del foglio oltre i limiti del formato");
        if (auto ok = budget.take(text_bytes(*value), repeat * span); !ok) return fail(ok.error());
        if (auto ok = budget.take(kHeldCellBytes); !ok) return fail(ok.error());
        runs.push_back({std::uint32_t(row), std::uint32_t(col), std::uint32_t(repeat), std::uint32_t(span),
                        std::move(*value)});
      }
      col = std::min(col + span, kMaxCols + 1);
    }
    row = std::min(row + repeat, kMaxRows + 1);
    return {};
  }
};

class OdsBook final : public Workbook::Impl {
 public:
  OdsBook(std::unique_ptr<pugi::xml_document> doc, std::vector<pugi::xml_node> tables)
      : doc_(std::move(doc)), tables_(std::move(tables)) {
    for (auto& t : tables_) names_.push_back(xml::attr(t, "name").value());
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Range> range(std::size_t index) override {
    Walker w;
    if (auto r = w.rows_of(tables_.at(index)); !r) return fail(r.error());
    // Runs stay runs: a value repeated over a block is held once.
    return make_range(std::move(w.runs));
  }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<pugi::xml_node> tables_;
  std::vector<std::string> names_;
};

Result<Workbook> open_ods_impl(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  auto content = zip->read("content.xml");
  if (!content) return fail(content.error());
  // An ODT, or any other ZIP, has no spreadsheet body (or no content.xml at all).
  if (!*content) return fail("non è una cartella di lavoro (manca la parte content.xml)");
  auto doc = std::make_unique<pugi::xml_document>();
  if (auto p = xml::parse(*doc, **content, "content.xml"); !p) return fail(p.error());
  pugi::xml_node sheet = xml::child(xml::child(xml::child(*doc, "document-content"), "body"), "spreadsheet");
  if (!sheet) return fail("non è una cartella di lavoro (content.xml non descrive un foglio di calcolo)");
  std::vector<pugi::xml_node> tables;
  for (pugi::xml_node t = sheet.first_child(); t; t = t.next_sibling())
    if (xml::is(t, "table")) tables.push_back(t);
  return Workbook(std::make_unique<OdsBook>(std::move(doc), std::move(tables)), WorkbookKind::Ods);
}

}  // namespace

Result<Workbook> open_ods(const std::string& path) {
  auto r = open_ods_impl(path);
  if (!r) return fail(r.error().with_context("File ODS non valido: " + r.error().message()));
  return r;
}

}  // namespace corvane::documents
