// read_file on XLSX workbooks of 100,000 and 1,000,000 cells against two readers of the
// same workbook: a C++ tree reader (libzip inflates each part whole, pugixml parses it
// into a tree, and the same text is written from the trees; the run first checks that
// it is read_file's text byte for byte), and Python's zipfile + xml.etree reading the
// same cells. Each measurement runs in a fresh process of its own (ours and the tree
// reader's: this program again, with --one or --tree) that times only the reading:
// Python's inside a function, its modules imported first; the tree reader with libzip
// and pugixml loaded with the program; ours with the archive module opened first, as
// a process opens it once for all the workbooks it reads. The three sides take turns
// going first, after a warm-up round. Targets: read_file no slower than the tree reader
// (median of the per-round ratios at most 1.0), and faster than Python.
#include <fmt/format.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/extraction.hpp"
#include "documents/zip_module.hpp"
#include "paired.hpp"
#include "support/own_files.hpp"

namespace {

// The namespace declarations given to the root of the workbook, shared-strings and worksheet
// parts. The Python reader looks its tags up under the main namespace, so the parts must declare
// it.
const char* kNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Builds a one-sheet workbook of rows by cols cells. Even columns hold shared strings and odd
// columns hold numbers. For example, with r=2 and c=3 the cell is D2 with the value "6.25". Column
// letters come from 'A' + c, so only up to 26 columns get single letters.
void make_xlsx(const std::string& path, int rows, int cols) {
  // Holds each part's bytes until zip_close. zip_source_buffer with freep 0 does not copy the
  // buffer, and libzip reads the sources only when the archive is written at close.
  std::vector<std::string> keep;
  std::string strings, data;
  int n_strings = 0;
  for (int r = 1; r <= rows; ++r) {
    data += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < cols; ++c) {
      std::string ref = fmt::format("{}{}", char('A' + c), r);
      if (c % 2 == 0) {
        strings += fmt::format("<si><t>testo {} {}</t></si>", r, c);
        // The index is the count of <si> entries appended so far, so it points at the string just
        // added to the shared strings.
        data += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, n_strings++);
      } else {
        data += fmt::format("<c r=\"{}\"><v>{}.25</v></c>", ref, r * c);
      }
    }
    data += "</row>";
  }
  keep.push_back(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  keep.push_back(fmt::format(R"(<workbook {}><sheets><sheet name="Dati" sheetId="1" r:id="rId1"/></sheets></workbook>)", kNs));
  keep.push_back(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)");
  keep.push_back(fmt::format("<sst {}>{}</sst>", kNs, strings));
  keep.push_back(fmt::format("<worksheet {}><sheetData>{}</sheetData></worksheet>", kNs, data));
  // Entry names in the same order as the bodies pushed onto keep.
  const char* names[] = {"_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                         "xl/worksheets/sheet1.xml"};
  int err = 0;
  // ZIP_TRUNCATE replaces a workbook left by an earlier run instead of adding to it.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (std::size_t i = 0; i < keep.size(); ++i)
    zip_file_add(z, names[i], zip_source_buffer(z, keep[i].data(), keep[i].size(), 0), ZIP_FL_OVERWRITE);
  zip_close(z);
}

// ---- The C++ tree reader -------------------------------------------------------------
// What a straightforward reader does: each part inflated whole, parsed into a pugixml
// tree, and the text written from the trees as read_file writes it (the used range, a
// line per row with tab-joined fields, numbers in their shortest decimal form, long runs
// of empty cells or rows counted).

// The whole entry; empty when the archive has none of that name.
std::string inflate(zip_t* z, const std::string& name) {
  zip_stat_t st;
  // The stat gives the uncompressed size, which sizes the buffer in one allocation.
  if (zip_stat(z, name.c_str(), 0, &st) != 0) return {};
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  if (!f) return {};
  std::string out(static_cast<std::size_t>(st.size), '\0');
  std::size_t at = 0;
  // zip_fread may return fewer bytes than asked. A short or failed read stops the loop, and the
  // resize keeps only what arrived.
  while (at < out.size()) {
    const zip_int64_t n = zip_fread(f, out.data() + at, out.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  out.resize(at);
  zip_fclose(f);
  return out;
}

bool parse(pugi::xml_document& doc, const std::string& bytes) {
  // A missing entry reads as empty, so it counts as not parsed, the same as malformed XML.
  return !bytes.empty() && doc.load_buffer(bytes.data(), bytes.size());
}

// Resolves a relationship target against a part's directory. A leading '/' means from the package
// root, and each "../" drops one directory. For example, base "xl/worksheets/" with
// "../sharedStrings.xml" searches for '/' from index 12, finds index 2, and gives
// "xl/sharedStrings.xml".
std::string resolve(const std::string& base, std::string_view target) {
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  std::string dir = base;
  while (target.substr(0, 3) == "../") {
    target.remove_prefix(3);
    // Starting the search at size - 2 skips the base's own trailing slash.
    auto slash = dir.find_last_of('/', dir.size() >= 2 ? dir.size() - 2 : 0);
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  }
  return dir + std::string(target);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "_x000D_" escapes of shared and inline strings.
std::string unescape(std::string s) {
  // Strings without "_x" are returned unchanged, skipping the copy.
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned v = 0;
    // Only "_x" followed by exactly four hex digits and then '_' is decoded. Anything else is
    // copied byte by byte. For example, "_x0009_" becomes a single tab byte and advances seven
    // characters.
    if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16).ptr == s.data() + i + 6) {
      // Lone surrogate code points have no valid UTF-8 form, so they become U+FFFD.
      if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
      if (v < 0x80) {
        out += char(v);
      } else if (v < 0x800) {
        out += char(0xC0 | (v >> 6));
        out += char(0x80 | (v & 0x3F));
      } else {
        out += char(0xE0 | (v >> 12));
        out += char(0x80 | ((v >> 6) & 0x3F));
        out += char(0x80 | (v & 0x3F));
      }
      i += 7;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Joins the <si> or <is> node's own <t> and the <t> of each <r> run, in document order. Other
// children are ignored. The escapes are decoded last.
std::string rich_text(pugi::xml_node si) {
  std::string s;
  for (pugi::xml_node n : si.children()) {
    if (std::strcmp(n.name(), "t") == 0) s += n.text().get();
    else if (std::strcmp(n.name(), "r") == 0) s += n.child("t").text().get();
  }
  return unescape(std::move(s));
}

// Row and column are zero-based. For text cells, text views an entry of the shared strings or of
// the sheet's inline_texts.
struct TreeCell {
  std::uint32_t row, col;
  bool number;
  double value;
  std::string_view text;  // in the trees, or in the shared strings
};

// to_chars in fixed format with no precision writes the shortest digits that read back as the same
// double. For example, 6.25 gives "6.25" and 3.0 gives "3". The 400-byte buffer holds the longest
// fixed form of a double.
std::string shortest(double v) {
  char buf[400];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
}

// Appends n fields of text. The caller keeps first across calls for one line, so a tab goes before
// every field but the line's first.
void append_fields(std::string& out, bool& first, std::size_t n, std::string_view text = {}) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!first) out += '\t';
    first = false;
    out += text;
  }
}

void append_empty(std::string& out, bool& first, std::size_t n) {
  // Runs of more than 64 empty cells collapse into one counted field. Shorter runs are written as
  // that many empty fields.
  if (n > 64) append_fields(out, first, 1, fmt::format("[{} celle vuote]", n));
  else append_fields(out, first, n);
}

// Writes one sheet: a header line, then a line for each row of the used range, then a blank line.
// The used range spans from the first to the last row present and from the smallest to the largest
// column present.
void sheet_text(std::string& out, const char* name, std::vector<TreeCell>& cells) {
  out += "=== Foglio: ";
  out += name;
  out += " ===\n";
  if (!cells.empty()) {
    auto before = [](const TreeCell& a, const TreeCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    // Sheets usually arrive in order, so the sort is skipped then. Being stable, the sort keeps
    // duplicates of one position in document order, which the duplicate check below relies on.
    if (!std::is_sorted(cells.begin(), cells.end(), before)) std::stable_sort(cells.begin(), cells.end(), before);
    std::uint32_t c0 = UINT32_MAX, c1 = 0;
    for (const TreeCell& c : cells) c0 = std::min(c0, c.col), c1 = std::max(c1, c.col);
    // For example, cells only in columns 2 through 5 give a width of 4. Every line is padded to
    // that many fields.
    const std::size_t width = c1 - c0 + 1;
    std::uint32_t row = cells.front().row;
    auto empty_rows = [&](std::size_t n) {
      if (n > 64) {
        out += fmt::format("[{} righe vuote]\n", n);
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        bool first = true;
        append_empty(out, first, width);
        out += '\n';
      }
    };
    for (std::size_t i = 0; i < cells.size();) {
      // Prints the rows skipped since the last one written. For example, after row 3 the counter
      // is 4, so a next cell in row 10 prints six empty lines first.
      empty_rows(cells[i].row - row);
      row = cells[i].row;
      bool first = true;
      std::size_t at = c0;
      for (; i < cells.size() && cells[i].row == row; ++i) {
        // Of two cells at one position the later one.
        if (i + 1 < cells.size() && cells[i + 1].row == row && cells[i + 1].col == cells[i].col) continue;
        // Fills the gap from the last written column up to this cell with empty fields.
        append_empty(out, first, cells[i].col - at);
        if (cells[i].number) append_fields(out, first, 1, shortest(cells[i].value));
        else append_fields(out, first, 1, cells[i].text);
        at = cells[i].col + 1;
      }
      // Pads the line out to the last used column, so every row has width fields.
      append_empty(out, first, std::size_t(c1) + 1 - at);
      out += '\n';
      ++row;
    }
  }
  out += '\n';
}

std::string tree_text(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string out;
  pugi::xml_document rels;
  std::string workbook_part = "xl/workbook.xml";
  if (parse(rels, inflate(z, "_rels/.rels")))
    for (pugi::xml_node rel : rels.child("Relationships").children("Relationship"))
      if (ends_with(rel.attribute("Type").value(), "/officeDocument"))
        workbook_part = resolve("", rel.attribute("Target").value());
  // The workbook's directory including its slash, for example "xl/". Parts named from the workbook
  // resolve against it.
  const std::string base = workbook_part.substr(0, workbook_part.rfind('/') + 1);
  pugi::xml_document book_rels, book;
  // The workbook's relationships sit in _rels beside it, for example "xl/_rels/workbook.xml.rels".
  parse(book_rels, inflate(z, base + "_rels/" + workbook_part.substr(base.size()) + ".rels"));
  std::string strings_part = base + "sharedStrings.xml";
  for (pugi::xml_node rel : book_rels.child("Relationships").children("Relationship"))
    if (ends_with(rel.attribute("Type").value(), "/sharedStrings"))
      strings_part = resolve(base, rel.attribute("Target").value());
  std::vector<std::string> strings;
  {
    pugi::xml_document sst;
    if (parse(sst, inflate(z, strings_part)))
      for (pugi::xml_node si : sst.child("sst").children("si")) strings.push_back(rich_text(si));
  }
  if (parse(book, inflate(z, workbook_part))) {
    for (pugi::xml_node sheet : book.child("workbook").child("sheets").children("sheet")) {
      std::string part;
      // pugixml does not resolve namespaces, so the attribute is found by its literal "r:" prefix.
      const char* id = sheet.attribute("r:id").value();
      for (pugi::xml_node rel : book_rels.child("Relationships").children("Relationship"))
        if (std::strcmp(rel.attribute("Id").value(), id) == 0) part = resolve(base, rel.attribute("Target").value());
      pugi::xml_document doc;
      // A sheet whose part is missing or fails to parse gets no output at all, not even its
      // header.
      if (!parse(doc, inflate(z, part))) continue;
      std::vector<TreeCell> cells;
      std::vector<std::string> inline_texts;
      std::uint32_t next_row = 0;
      for (pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row")) {
        // Rows without r follow the previous row, and cells without r follow the previous cell in
        // their row.
        std::uint32_t r = next_row, next_col = 0;
        if (pugi::xml_attribute ra = row.attribute("r")) r = ra.as_uint() - 1;
        next_row = r + 1;
        for (pugi::xml_node c : row.children("c")) {
          std::uint32_t col = next_col, cell_row = r;
          if (pugi::xml_attribute ref = c.attribute("r")) {
            const char* p = ref.value();
            std::uint32_t letters = 0;
            // Letters are read as bijective base 26, case-folded with 0x20. For example, "AB12"
            // gives 1*26+2 = 28, so the column is 27 and the digits give row 11.
            for (; (*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'; ++p) letters = letters * 26 + unsigned((*p | 0x20) - 'a' + 1);
            col = letters - 1;
            std::from_chars(p, p + std::strlen(p), cell_row);
            --cell_row;
          }
          next_col = col + 1;
          std::string_view t = c.attribute("t").value();
          TreeCell cell{cell_row, col, false, 0, {}};
          if (t == "inlineStr") {
            pugi::xml_node is = c.child("is");
            // An inline-string cell without <is> is dropped.
            if (!is) continue;
            cell.text = inline_texts.emplace_back(rich_text(is));
          } else {
            pugi::xml_node v = c.child("v");
            std::string_view text = v.text().get();
            // A missing <v> drops the cell. An empty value drops it too, except for str and e
            // cells, where empty text is the value.
            if (!v || (text.empty() && t != "str" && t != "e")) continue;
            if (t == "s") {
              std::size_t idx = 0;
              std::from_chars(text.data(), text.data() + text.size(), idx);
              // A shared-string index past the table drops the cell.
              if (idx >= strings.size()) continue;
              cell.text = strings[idx];
            } else if (t == "str" || t == "e" || t == "d") {
              cell.text = text;
            } else if (t == "b") {
              cell.text = text != "0" && text != "false" ? "true" : "false";
            } else {
              // Any other type, including none, is parsed as a number. Text that fails to parse
              // leaves the value at 0.
              cell.number = true;
              std::from_chars(text.data(), text.data() + text.size(), cell.value);
            }
          }
          cells.push_back(cell);
        }
      }
      sheet_text(out, sheet.attribute("name").value(), cells);
    }
  }
  zip_close(z);
  return out;
}

// ---- Measurements ----------------------------------------------------------------------

// Python reads the same cells (shared strings resolved) in a function, as a program would,
// and prints its own time, so interpreter start-up and imports are not counted against it.
const char* kPython = R"PY(
import sys, time, zipfile, xml.etree.ElementTree as ET
NS = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
def read(path):
    with zipfile.ZipFile(path) as z:
        strings = [''.join(t.text or '' for t in si.iter(NS + 't')) for si in ET.fromstring(z.read('xl/sharedStrings.xml'))]
        sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
        lines = []
        for row in sheet.iter(NS + 'row'):
            cells = []
            for c in row.iter(NS + 'c'):
                v = c.find(NS + 'v')
                cells.append(strings[int(v.text)] if c.get('t') == 's' else repr(float(v.text)))
            lines.append('\t'.join(cells))
        return '\n'.join(lines)
def main():
    t0 = time.perf_counter()
    read(sys.argv[1])
    print(time.perf_counter() - t0, flush=True)
main()
)PY";

// One measurement in a fresh process: its output is the seconds it printed.
double fresh(std::vector<std::string> argv) {
  // Closing the child's input at once means a child that reads standard input sees its end. Its
  // output is read to end of file before waiting on it.
  bench::Child c = bench::spawn(std::move(argv));
  close(c.in);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  // A child that failed or printed nothing stops the whole benchmark, rather than counting a time
  // of zero.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    std::fprintf(stderr, "a measurement failed\n");
    std::exit(1);
  }
  return std::strtod(text.c_str(), nullptr);
}

// read_file's text, or an empty one with the error on standard error.
std::string our_text(const std::string& path) {
  auto r = corvane::documents::read_file(path);
  if (!r) {
    std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
    return {};
  }
  return (*r)[1].get<std::string>();
}

template <class F>
int timed(F&& read) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = read();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) return 1;
  std::printf("%.9f\n", s);
  return 0;
}

int measure_ours(const std::string& path) {
  namespace zip = corvane::documents::zip;
  // Opens the archive module before timing, so its loading is not counted. If it cannot open, the
  // exit status is 1.
  if (!corvane::own_files::module<zip::ZipModule>()) return 1;
  return timed([&] {
    auto r = corvane::documents::read_file(path);
    if (!r) std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
    return bool(r);
  });
}

int measure_tree(const std::string& path) {
  // The tree reader signals failure by returning empty text.
  return timed([&] { return !tree_text(path).empty(); });
}

// For example, 1234567 has seven digits. Commas go before index 1 and index 4, where the digits
// left are 6 and 3, giving "1,234,567".
std::string thousands(int n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes, started by fresh, each time one read of the given workbook.
  if (argc == 3 && std::string(argv[1]) == "--one") return measure_ours(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--tree") return measure_tree(argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-xlsx").string();
  std::filesystem::create_directories(dir);
  const std::string script = dir + "/read.py";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kPython, f);
  std::fclose(f);
  // The children run this same binary with --one or --tree.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  fmt::print("{} rounds after a warm-up, the three sides taking turns going first, each measurement in a fresh process:\n",
             rounds);
  // With ten columns, these give workbooks of 100,000 and 1,000,000 cells.
  for (int rows : {10'000, 100'000}) {
    const int cells = rows * 10;
    const std::string path = fmt::format("{}/{}.xlsx", dir, cells);
    make_xlsx(path, rows, 10);
    // Both C++ readers do the same job: the tree reader's text is read_file's.
    const std::string ours = our_text(path), tree = tree_text(path);
    // Checked once per size before timing, so both C++ sides are known to produce identical text.
    if (ours.empty() || ours != tree) {
      std::fprintf(stderr, "the tree reader's text is not read_file's (%zu and %zu bytes)\n", ours.size(), tree.size());
      return 1;
    }
    // The order of the sides fixes the indices used below: 0 is read_file, 1 is the tree reader
    // and 2 is Python.
    std::vector<std::function<double()>> sides{
        [&] { return fresh({self, "--one", path}); },
        [&] { return fresh({self, "--tree", path}); },
        [&] { return fresh({"/usr/bin/python3", script, path}); },
    };
    // In each round, run_turns moves the side that goes first on by one.
    auto turns = bench::run_turns(rounds, sides);
    auto ms = [](double s) { return s * 1000; };
    auto same = [](double s) { return s; };
    fmt::print("XLSX of {} cells ({} bytes of text):\n", thousands(cells), thousands(int(ours.size())));
    fmt::print("  read_file:                                               {} ms\n",
               bench::spread(bench::side(turns, 0, ms)));
    fmt::print("  C++ libzip + pugixml tree, the same text:                {} ms\n",
               bench::spread(bench::side(turns, 1, ms)));
    fmt::print("  python3 zipfile + xml.etree in a function, same cells:   {} ms\n",
               bench::spread(bench::side(turns, 2, ms)));
    fmt::print("  ratio read_file/tree per round:   {} (target: median <= 1.0)\n",
               bench::spread(bench::ratios(turns, 0, 1, same), 2));
    fmt::print("  ratio read_file/python per round: {} (target: median < 1)\n",
               bench::spread(bench::ratios(turns, 0, 2, same), 2));
    // Each workbook is removed after its figures are printed. The script and the directory go at
    // the end.
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
