// read_file on an XLSX of 100,000 cells against Python's zipfile + xml.etree reading
// the same cells, in the same run. Target: faster than Python.
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "documents/extraction.hpp"

namespace {

const char* kNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

void make_xlsx(const std::string& path, int rows, int cols) {
  std::vector<std::string> keep;
  std::string strings, data;
  int n_strings = 0;
  for (int r = 1; r <= rows; ++r) {
    data += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < cols; ++c) {
      std::string ref = fmt::format("{}{}", char('A' + c), r);
      if (c % 2 == 0) {
        strings += fmt::format("<si><t>testo {} {}</t></si>", r, c);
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
  const char* names[] = {"_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                         "xl/worksheets/sheet1.xml"};
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (std::size_t i = 0; i < keep.size(); ++i)
    zip_file_add(z, names[i], zip_source_buffer(z, keep[i].data(), keep[i].size(), 0), ZIP_FL_OVERWRITE);
  zip_close(z);
}

// Python reads the same cells (shared strings resolved) and prints its own time, so
// interpreter start-up is not counted against it.
const char* kPython = R"PY(
import sys, time, zipfile, xml.etree.ElementTree as ET
NS = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
best = None
for _ in range(5):
    t0 = time.perf_counter()
    with zipfile.ZipFile(sys.argv[1]) as z:
        strings = [''.join(t.text or '' for t in si.iter(NS + 't')) for si in ET.fromstring(z.read('xl/sharedStrings.xml'))]
        sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
        lines = []
        for row in sheet.iter(NS + 'row'):
            cells = []
            for c in row.iter(NS + 'c'):
                v = c.find(NS + 'v')
                cells.append(strings[int(v.text)] if c.get('t') == 's' else repr(float(v.text)))
            lines.append('\t'.join(cells))
        text = '\n'.join(lines)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(best)
)PY";

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-xlsx").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/100k.xlsx", script = dir + "/read.py";
  make_xlsx(path, 10000, 10);
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kPython, f);
  std::fclose(f);

  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = corvane::documents::read_file(path);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
      return 1;
    }
  }
  std::string cmd = "/usr/bin/python3 " + script + " " + path;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  char buf[64] = {0};
  if (!p || !std::fgets(buf, sizeof buf, p.get())) {
    std::fprintf(stderr, "python failed\n");
    return 1;
  }
  double py = std::strtod(buf, nullptr);
  fmt::print("read_file, XLSX of 100,000 cells: best {:.1f} ms of 5\n", best * 1000);
  fmt::print("python3 zipfile + xml.etree, same cells: best {:.1f} ms of 5\n", py * 1000);
  fmt::print("read_file is {:.1f}x faster than Python (target > 1): {}\n", py / best, best < py ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
