// ODS: content.xml, one <table:table> per sheet, read as it inflates, event by event,
// and once: every sheet's name and cells in one pass, never a tree. Repeated rows and
// cells are kept as runs and never expanded, so a sheet styled down to row 1048576 costs
// nothing. What content.xml inflates and what the reader keeps of it (runs, names) are
// taken from the one budget of the document.
#include <fmt/format.h>

#include <optional>

#include "documents/number_format.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_limit.hpp"
#include "documents/xml_pull.hpp"
#include "documents/zip_archive.hpp"

namespace corvane::documents {

namespace {

using xml::as_unsigned;
using xml::PullReader;
using Event = PullReader::Event;

constexpr std::uint64_t kMaxRows = 1u << 20;
constexpr std::uint64_t kMaxCols = 1u << 14;
// Row groups nested deeper than this are no real sheet, and text inside spans nested
// deeper is dropped.
constexpr std::size_t kMaxGroupDepth = 64;
// content.xml may nest row groups and spans far deeper than any other part; what each
// open element costs the reader is its name.
constexpr std::size_t kMaxContentDepth = std::size_t(1) << 20;

// The namespaces the reader asks for; names are matched by these, whatever prefix a
// file binds them to.
enum class Ns : std::uint8_t { None, Office, Table, Text, Calcext, Other };

Ns namespace_of(std::string_view uri) {
  if (uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0") return Ns::Office;
  if (uri == "urn:oasis:names:tc:opendocument:xmlns:table:1.0") return Ns::Table;
  if (uri == "urn:oasis:names:tc:opendocument:xmlns:text:1.0") return Ns::Text;
  if (uri == "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0") return Ns::Calcext;
  return Ns::Other;
}

// A prefix no declaration binds: the namespace it conventionally names, so a part that
// leaves out its declarations reads as before.
Ns unbound(std::string_view prefix) {
  if (prefix == "office") return Ns::Office;
  if (prefix == "table") return Ns::Table;
  if (prefix == "text") return Ns::Text;
  if (prefix == "calcext") return Ns::Calcext;
  return prefix.empty() ? Ns::None : Ns::Other;
}

// A qualified name split at its colon: prefix and local part.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// A value of type xsd:double: white space around it and a leading "+" allowed, and
// past the double range the infinity or zero it rounds to.
std::optional<double> parse_double(std::string_view v) {
  v = trim_xml_space(v);
  if (v.size() > 1 && v[0] == '+' && v[1] != '+' && v[1] != '-') v.remove_prefix(1);
  return read_whole_double(v);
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

// What a <table:table-cell> says about its value, gathered while it is read.
struct CellMarkup {
  enum class Type { None, Number, Boolean, Date, Time, String } type = Type::None;
  bool error = false;  // calcext:value-type="error"
  std::uint64_t span = 1;
  std::optional<std::string> value;  // the attribute that holds the value of its type
  // Its <text:p> children joined by line breaks: spaces, tabs and line breaks are
  // elements, annotations are no content.
  std::optional<std::string> text;
};

Result<Cell> cell_value(CellMarkup& c) {
  using Type = CellMarkup::Type;
  if (c.error) {
    if (auto e = parse_error(c.text.value_or(""))) return Cell{*e};
    return Cell{CellError::Value};
  }
  const std::string v = c.value.value_or("");
  switch (c.type) {
    case Type::Number: {
      auto d = parse_double(v);
      if (!d) return fail(fmt::format("valore numerico non valido: {}", v));
      return Cell{*d};
    }
    case Type::Boolean: return Cell{v == "true" || v == "1"};
    case Type::Date: return Cell{IsoDateTime{v}};
    case Type::Time: return Cell{IsoDuration{v}};
    case Type::String:
      if (c.value) return Cell{std::move(*c.value)};
      return Cell{std::move(c.text).value_or("")};
    case Type::None: break;
  }
  // No declared type: the paragraphs are the content, if any.
  if (c.text && !c.text->empty()) return Cell{std::move(*c.text)};
  return Cell{};
}

struct Sheet {
  std::string name;
  std::vector<CellBlock> runs;  // one value repeated over a block of rows and columns
  std::optional<Error> error;   // the first failure of its rows, in document order
};

// The state of one pass over content.xml. Depths are the reader's: 1 for the root.
class Content {
 public:
  explicit Content(TextBudget& budget) : budget_(budget) {}

  Result<void> feed(const PullReader& x, Event e) {
    const std::size_t d = x.depth();
    if (e == Event::End)
      while (!bindings_.empty() && bindings_.back().depth > d) bindings_.pop_back();
    if (ignore_ != 0) {
      // Inside an element whose content is no part of the sheets, until it ends.
      if (e == Event::End && d < ignore_) ignore_ = 0;
      return {};
    }
    if (e == Event::Start) {
      if (auto ok = declare(x, d); !ok) return ok;
      return start(x, d);
    }
    if (e == Event::End) return end(d);
    if (e == Event::Text && in_paragraph()) append_collapsed(x.text());
    return {};
  }

  bool spreadsheet_seen() const { return spreadsheet_seen_; }
  std::vector<Sheet>& sheets() { return sheets_; }

 private:
  enum class At { Outside, Root, Body, Spreadsheet, Rows, Row, Cell, Paragraph };

  bool in_paragraph() const { return at_ == At::Paragraph; }
  void ignore_from(std::size_t depth) { ignore_ = depth; }

  // The namespace declarations of an element, in scope until it ends.
  Result<void> declare(const PullReader& x, std::size_t d) {
    for (const auto& [name, value] : x.attributes()) {
      if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) continue;
      std::string_view prefix;
      if (name.size() > 5) {
        if (name[5] != ':') continue;
        prefix = name.substr(6);
      }
      if (auto ok = budget_.take(sizeof(Binding) + prefix.size()); !ok) return ok;
      bindings_.push_back({std::string(prefix), value.empty() ? Ns::None : namespace_of(value), d});
    }
    return {};
  }

  Ns resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) return it->ns;
    return unbound(prefix);
  }

  // Whether the element is `local` of `ns`.
  bool named(std::string_view prefix, std::string_view n, Ns ns, std::string_view local) const {
    return n == local && resolve(prefix) == ns;
  }

  // The first attribute that is `local` of `ns` (an attribute without a prefix is in none).
  std::optional<std::string_view> attr(const PullReader& x, Ns ns, std::string_view local) const {
    for (const auto& [name, value] : x.attributes()) {
      auto [prefix, l] = split_name(name);
      if (l == local && !prefix.empty() && resolve(prefix) == ns) return value;
    }
    return std::nullopt;
  }

  std::uint64_t attr_unsigned(const PullReader& x, Ns ns, std::string_view local, std::uint64_t max,
                              std::uint64_t absent) const {
    auto v = attr(x, ns, local);
    return v ? as_unsigned(*v, max) : absent;
  }

  Result<void> start(const PullReader& x, std::size_t d) {
    auto [prefix, n] = split_name(x.name());
    const auto is = [&](Ns ns, std::string_view local) { return named(prefix, n, ns, local); };
    switch (at_) {
      case At::Outside:
        if (d == 1 && !root_seen_ && is(Ns::Office, "document-content")) root_seen_ = true, at_ = At::Root;
        else ignore_from(d);
        return {};
      case At::Root:
        if (!body_seen_ && is(Ns::Office, "body")) body_seen_ = true, at_ = At::Body;
        else ignore_from(d);
        return {};
      case At::Body:
        if (!spreadsheet_seen_ && is(Ns::Office, "spreadsheet")) spreadsheet_seen_ = true, at_ = At::Spreadsheet;
        else ignore_from(d);
        return {};
      case At::Spreadsheet:
        if (!is(Ns::Table, "table")) {
          ignore_from(d);
          return {};
        }
        {
          Sheet sheet{std::string(attr(x, Ns::Table, "name").value_or("")), {}, {}};
          // The name is held twice: the workbook lists the names apart.
          if (auto ok = budget_.take(sizeof sheet + sizeof(std::string) + 2 * sheet.name.size()); !ok) return ok;
          sheets_.push_back(std::move(sheet));
        }
        at_ = At::Rows;
        table_depth_ = d;
        row_ = 0;
        return {};
      case At::Rows:
        if (is(Ns::Table, "table-row")) {
          at_ = At::Row;
          repeat_ = std::max<std::uint64_t>(1, attr_unsigned(x, Ns::Table, "number-rows-repeated", UINT64_MAX, 1));
          col_ = 0;
        } else if (is(Ns::Table, "table-header-rows") || is(Ns::Table, "table-rows") || is(Ns::Table, "table-row-group")) {
          if (d - table_depth_ > kMaxGroupDepth) return sheet_failed(Error("gruppi di righe annidati troppo in profondità"));
        } else {
          ignore_from(d);
        }
        return {};
      case At::Row:
        if (is(Ns::Table, "table-cell") || is(Ns::Table, "covered-table-cell")) {
          at_ = At::Cell;
          cell_ = CellMarkup{};
          cell_.span = std::max<std::uint64_t>(1, attr_unsigned(x, Ns::Table, "number-columns-repeated", UINT64_MAX, 1));
          cell_.error = attr(x, Ns::Calcext, "value-type") == "error";
          std::string_view type = attr(x, Ns::Office, "value-type").value_or("");
          using Type = CellMarkup::Type;
          const char* holder = nullptr;
          if (type == "float" || type == "percentage" || type == "currency") cell_.type = Type::Number, holder = "value";
          else if (type == "boolean") cell_.type = Type::Boolean, holder = "boolean-value";
          else if (type == "date") cell_.type = Type::Date, holder = "date-value";
          else if (type == "time") cell_.type = Type::Time, holder = "time-value";
          else if (type == "string") cell_.type = Type::String, holder = "string-value";
          if (holder)
            if (auto v = attr(x, Ns::Office, holder)) cell_.value.emplace(*v);
        } else {
          ignore_from(d);
        }
        return {};
      case At::Cell:
        if (is(Ns::Text, "p")) {
          at_ = At::Paragraph;
          paragraph_depth_ = d;
          after_space_ = false;
          if (cell_.text) *cell_.text += '\n';
          else cell_.text.emplace();
        } else {
          ignore_from(d);
        }
        return {};
      case At::Paragraph:
        // Spaces, tabs and line breaks written as elements are kept as they are; the
        // white space of the text after them collapses on its own.
        if (is(Ns::Text, "s")) {
          std::uint64_t count = attr_unsigned(x, Ns::Text, "c", UINT32_MAX, 1);
          append(std::string(std::min<std::uint64_t>(count, 1024), ' '));
          after_space_ = false;
          ignore_from(d);
        } else if (is(Ns::Text, "tab")) {
          append("\t");
          after_space_ = false;
          ignore_from(d);
        } else if (is(Ns::Text, "line-break")) {
          append("\n");
          after_space_ = false;
          ignore_from(d);
        } else if (is(Ns::Office, "annotation") || is(Ns::Text, "note") || d - paragraph_depth_ > kMaxGroupDepth) {
          // Comments are not cell content; text nested past the depth limit is dropped.
          ignore_from(d);
        }
        return {};
    }
    return {};
  }

  Result<void> end(std::size_t d) {
    switch (at_) {
      case At::Outside: break;
      case At::Root: at_ = At::Outside; break;
      case At::Body: at_ = At::Root; break;
      case At::Spreadsheet: at_ = At::Body; break;
      case At::Rows:
        if (d < table_depth_) at_ = At::Spreadsheet;
        break;
      case At::Row:
        at_ = At::Rows;
        row_ = std::min(row_ + repeat_, kMaxRows + 1);
        break;
      case At::Cell:
        at_ = At::Row;
        return end_cell();
      case At::Paragraph:
        if (d < paragraph_depth_) at_ = At::Cell;
        break;
    }
    return {};
  }

  Result<void> end_cell() {
    auto value = cell_value(cell_);
    if (!value) return sheet_failed(value.error());
    const std::uint64_t span = cell_.span;
    if (!is_empty(*value)) {
      if (row_ + repeat_ > kMaxRows || col_ + span > kMaxCols)
        return sheet_failed(Error("area del foglio oltre i limiti del formato"));
      // A run's text counts once for every cell it covers.
      if (auto ok = budget_.take(text_bytes(*value), repeat_ * span); !ok) return sheet_failed(ok.error());
      if (auto ok = budget_.take(kHeldCellBytes); !ok) return sheet_failed(ok.error());
      sheets_.back().runs.push_back({std::uint32_t(row_), std::uint32_t(col_), std::uint32_t(repeat_),
                                     std::uint32_t(span), std::move(*value)});
    }
    col_ = std::min(col_ + span, kMaxCols + 1);
    return {};
  }

  // The sheet's first failure ends its reading: the rest of its table is skipped, up to
  // the table's own end.
  Result<void> sheet_failed(Error why) {
    sheets_.back().error = std::move(why);
    sheets_.back().runs = {};
    at_ = At::Spreadsheet;
    ignore_ = table_depth_;
    return {};
  }

  void append(std::string_view s) {
    // Past the bound the cell is refused anyway (its runs count it); stop growing it.
    if (cell_.text->size() > kMaxDocumentText) return;
    *cell_.text += s;
  }

  // Character data of a paragraph: each run of spaces, tabs and line ends is one space,
  // also where the run goes on past the end of an element into the next.
  void append_collapsed(std::string_view s) {
    if (cell_.text->size() > kMaxDocumentText) return;
    std::string& out = *cell_.text;
    for (std::size_t i = 0; i < s.size();) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!after_space_) out += ' ';
        after_space_ = true;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n' && s[j] != '\r') ++j;
      out.append(s, i, j - i);
      after_space_ = false;
      i = j;
    }
  }

  // A namespace prefix in scope, from the element at `depth` on.
  struct Binding {
    std::string prefix;
    Ns ns;
    std::size_t depth;
  };
  std::vector<Binding> bindings_;
  // The paragraph's character data so far ends in a collapsed space.
  bool after_space_ = false;

  TextBudget& budget_;
  At at_ = At::Outside;
  bool root_seen_ = false, body_seen_ = false, spreadsheet_seen_ = false;
  std::size_t ignore_ = 0;
  std::size_t table_depth_ = 0, paragraph_depth_ = 0;
  std::uint64_t row_ = 0, repeat_ = 1, col_ = 0;
  CellMarkup cell_;
  std::vector<Sheet> sheets_;
};

class OdsBook final : public Workbook::Impl {
 public:
  OdsBook(std::vector<std::string> names, std::vector<Result<Range>> ranges)
      : names_(std::move(names)), ranges_(std::move(ranges)) {}
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<Range> range(std::size_t index) override { return ranges_.at(index); }

 private:
  std::vector<std::string> names_;
  std::vector<Result<Range>> ranges_;
};

Result<Workbook> open_ods_impl(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  auto entry = zip->open_entry("content.xml");
  if (!entry) return fail(entry.error());
  // An ODT, or any other ZIP, has no spreadsheet body (or no content.xml at all).
  if (!*entry) return fail("non è una cartella di lavoro (manca la parte content.xml)");
  ZipEntry& in = **entry;
  PullReader x([&in](char* buf, std::size_t n) { return in.read(buf, n); }, "content.xml",
               std::size_t{64} << 10, kMaxContentDepth);
  x.keep_blank_text();
  Content content(zip->budget());
  for (;;) {
    auto e = x.next();
    if (!e) return fail(e.error());
    if (*e == Event::Done) break;
    if (auto ok = content.feed(x, *e); !ok) return fail(ok.error());
  }
  if (!content.spreadsheet_seen())
    return fail("non è una cartella di lavoro (content.xml non descrive un foglio di calcolo)");
  std::vector<std::string> names;
  std::vector<Result<Range>> ranges;
  for (Sheet& s : content.sheets()) {
    names.push_back(std::move(s.name));
    // Runs stay runs: a value repeated over a block is held once.
    if (s.error) ranges.push_back(fail(std::move(*s.error)));
    else ranges.push_back(make_range(std::move(s.runs)));
  }
  return Workbook(std::make_unique<OdsBook>(std::move(names), std::move(ranges)), WorkbookKind::Ods);
}

}  // namespace

Result<Workbook> open_ods(const std::string& path) {
  auto r = open_ods_impl(path);
  // Without the archive module nothing is known of the file.
  if (!r && r.error().kind() == Error::Kind::Unavailable) return r;
  if (!r) return fail(r.error().with_context("File ODS non valido: " + r.error().message()));
  return r;
}

}  // namespace corvane::documents
