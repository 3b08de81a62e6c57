// read_file on an XLSX of 100,000 cells against Python's zipfile + xml.etree reading the
// same cells, each measurement in a fresh process of its own (ours: this program again with
// --one) that times only the reading (Python's inside a function, its modules imported
// first), the two alternating after a warm-up round. Target: faster than Python.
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
#include "paired.hpp"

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
  bench::Child c = bench::spawn(std::move(argv));
  close(c.in);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    std::fprintf(stderr, "a measurement failed\n");
    std::exit(1);
  }
  return std::strtod(text.c_str(), nullptr);
}

int measure_one(const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = corvane::documents::read_file(path);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "read_file failed: %s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("%.9f\n", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return measure_one(argv[2]);
  std::string dir = (std::filesystem::temp_directory_path() / "corvane-bench-xlsx").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/100k.xlsx", script = dir + "/read.py";
  make_xlsx(path, 10000, 10);
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kPython, f);
  std::fclose(f);

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto pairs = bench::run_pairs(
      rounds, [&] { return fresh({self, "--one", path}); },
      [&] { return fresh({"/usr/bin/python3", script, path}); });
  auto ms = [](double s) { return s * 1000; };
  fmt::print("{} rounds after a warm-up, the two sides alternating, each measurement in a fresh process:\n", rounds);
  fmt::print("  read_file, XLSX of 100,000 cells:                       {} ms\n",
             bench::spread(bench::side(pairs, true, ms)));
  fmt::print("  python3 zipfile + xml.etree in a function, same cells:  {} ms\n",
             bench::spread(bench::side(pairs, false, ms)));
  fmt::print("  ratio read_file/python per round: {} (target: median < 1)\n",
             bench::spread(bench::ratios(pairs, [](double s) { return s; }), 2));
  std::filesystem::remove_all(dir);
  return 0;
}
