// The three workbook readers: cell kinds, used ranges, sheet order, damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <charconv>

#include "doc_fixtures.hpp"
#include "documents/sheet_text.hpp"
#include "documents/spreadsheet.hpp"

using namespace corvane::documents;
using corvane::testing::TempDir;

namespace {

// A range as lines of cells rendered for attachments, "|" between cells.
std::vector<std::string> lines(const Range& r) {
  // One string per row of the range. Each row has width cells, rendered with
  // DecimalStyle::Shortest and joined by "|". Missing cells become empty fields.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.height; ++i) {
    std::string line;
    auto row = r.row(i);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) line += "|";
      line += render_cell(row[c], DecimalStyle::Shortest);
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace

// The rich-text shared string joins its runs "Ric" and "co" and drops the phonetic <rPh>.
// "_x000D_" becomes a carriage return and &amp; becomes "&". The s attribute indexes xf_formats:
// xf 1 and xf 2 make date serials, while xf 3 stays the number 7.0. "#GETTING_DATA" renders as
// "#DATA!". Formulas give their cached <v>, so E6, which has none, is empty.
TEST(XlsxReader, CellKindsSharedStringsStylesAndCachedResults) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.shared_strings = "<si><t>Mese</t></si><si><r><t>Ric</t></r><r><t>co</t></r><rPh><t>x</t></rPh></si>"
                        "<si><t xml:space=\"preserve\"> </t></si><si><t>a_x000D_b &amp; c</t></si>";
  // xf 1: built-in date 14; xf 2: custom date; xf 3: custom number format with quoted "d".
  book.xf_formats = {0, 14, 164, 165};
  // In 165 the "d" sits inside a quoted literal, written as &quot; in the markup, so the format is
  // no date format.
  book.custom_formats = {{164, "dd/mm/yyyy hh:mm"}, {165, "0.00&quot; d&quot;"}};
  book.sheets.push_back({"Dati", R"(
    <row r="3"><c r="C3" t="s"><v>0</v></c><c r="D3" t="s"><v>1</v></c><c r="E3" t="s"><v>2</v></c><c r="F3" t="s"><v>3</v></c></row>
    <row r="4"><c r="C4"><v>2.5</v></c><c r="D4" s="1"><v>45292</v></c><c r="E4" s="2"><v>45292.5</v></c><c r="F4" s="3"><v>7</v></c></row>
    <row r="5"><c r="C5" t="b"><v>1</v></c><c r="D5" t="b"><v>0</v></c><c r="E5" t="e"><v>#DIV/0!</v></c><c r="F5" t="e"><v>#GETTING_DATA</v></c></row>
    <row r="6"><c r="C6" t="str"><f>A1&amp;"x"</f><v>calc</v></c><c r="D6"><f>1+1</f><v>2</v></c><c r="E6"><f>1/0</f></c><c r="F6" t="inlineStr"><is><t>inline</t></is></c></row>
    <row r="7"><c r="C7" s="1"/><c r="D7" t="d"><v>2024-01-01T10:00:00</v></c></row>)"});
  book.sheets.push_back({"Vuoto", ""});
  corvane::testing::write_xlsx(d.path("b.xlsx"), book);

  auto wb = open_xlsx(d.path("b.xlsx"));
  ASSERT_TRUE(wb) << wb.error().message();
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Dati", "Vuoto"}));
  // The range starts at the first used cell. It spans C3:F7, four cells wide and five rows high.
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  // Row 7 holds only D7 with a value; the styled C7 has none. The range starts at C3.
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"Mese|Ricco| |a\rb & c", "2.5|45292|45292.5|7",
                                                 "true|false|#DIV/0!|#DATA!", "calc|2||inline",
                                                 "|2024-01-01T10:00:00||"}));
  // Cells are row-major with width 4: index 4 is C4, 5 is D4, 6 is E4, 7 is F4, and 17 (row 4,
  // column 1) is D7.
  EXPECT_EQ(r->cells[4], Cell{2.5});
  EXPECT_EQ(r->cells[5], Cell{DateSerial{45292}});
  EXPECT_EQ(r->cells[6], Cell{DateSerial{45292.5}});
  EXPECT_EQ(r->cells[7], Cell{7.0});
  EXPECT_EQ(r->cells[17], Cell{IsoDateTime{"2024-01-01T10:00:00"}});
  // A sheet with no cells gives a 0 by 0 range, not an error.
  auto empty = wb->range(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height, 0u);
  EXPECT_EQ(empty->width, 0u);
}

// Whether a fault shows up when the file is opened or when a sheet is read depends on where it
// lies.
TEST(XlsxReader, DamagedFilesAreErrors) {
  TempDir d;
  corvane::testing::write_zip(d.path("nowb.xlsx"), {{"hello.txt", "x"}});
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>"});
  corvane::testing::write_xlsx(d.path("badindex.xlsx"), book);
  // The same book again, with only the sheet markup changed, now missing its closing </row>.
  book.sheets[0].sheet_data = "<row r=\"1\"><c r=\"A1\"><v>1</v></c>";  // unclosed row
  corvane::testing::write_xlsx(d.path("badxml.xlsx"), book);
  std::string truncated;
  {
    corvane::testing::write_xlsx(d.path("full.xlsx"), book);
    std::ifstream in(d.path("full.xlsx"), std::ios::binary);
    truncated.assign(std::istreambuf_iterator<char>(in), {});
    // Cutting the file in half removes the zip directory at its end, so open_xlsx cannot list the
    // entries.
    truncated.resize(truncated.size() / 2);
  }
  d.write("truncated.xlsx", truncated);
  d.write("text.xlsx", "not a zip at all");

  for (const char* name : {"nowb.xlsx", "truncated.xlsx", "text.xlsx", "missing.xlsx"}) {
    auto wb = open_xlsx(d.path(name));
    ASSERT_FALSE(wb) << name;
    EXPECT_TRUE(wb.error().message().starts_with("File XLSX non valido: ")) << wb.error().message();
  }
  // A bad string index and broken sheet XML are found only when the sheet is parsed. Opening
  // succeeds, and range(0) fails.
  for (const char* name : {"badindex.xlsx", "badxml.xlsx"}) {
    auto wb = open_xlsx(d.path(name));
    ASSERT_TRUE(wb) << name;
    EXPECT_FALSE(wb->range(0)) << name;
  }
}

// A1 and XFD1048576 span the whole grid. The range must fail with "troppo grande" rather than
// allocate a cell for every position between them.
TEST(XlsxReader, FarApartCellsAreRefusedNotAllocated) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"S", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>
                                 <row r="1000000"/>)"});
  corvane::testing::write_xlsx(d.path("far.xlsx"), book);
  auto wb = open_xlsx(d.path("far.xlsx"));
  ASSERT_TRUE(wb);
  auto r = wb->range(0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("troppo grande"), std::string::npos);
}

// The first column is empty in every row, so the range starts at B. Repeats are counted, not
// materialised. Both text:p paragraphs are joined with "\n", and text:s c="2" gives two spaces.
// Rows of only empty, covered or annotated cells add nothing, nor do the trailing million rows.
// That leaves width 3 and height 4, which gives the indexes checked below.
TEST(OdsReader, CellKindsAndRepeatsWithoutExpansion) {
  TempDir d;
  corvane::testing::write_ods(d.path("b.ods"), {R"(
    <table:table table:name="Foglio1">
      <table:table-column table:number-columns-repeated="16384"/>
      <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
      <table:table-header-rows><table:table-row>
        <table:table-cell/><table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p></table:table-cell>
        <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
        <table:table-cell office:value-type="percentage" office:value="0.25"/>
      </table:table-row></table:table-header-rows>
      <table:table-row table:number-rows-repeated="2">
        <table:table-cell table:number-columns-repeated="2"/>
        <table:table-cell table:number-columns-repeated="2" office:value-type="boolean" office:boolean-value="true"/>
      </table:table-row>
      <table:table-row>
        <table:table-cell/><table:table-cell office:value-type="date" office:date-value="2024-03-01T12:00:00"/>
        <table:table-cell office:value-type="time" office:time-value="PT01H30M00S"/>
        <table:table-cell table:formula="of:=1/0" office:value-type="string" office:string-value="" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
      </table:table-row>
      <table:table-row><table:table-cell/><table:covered-table-cell/><table:table-cell><office:annotation><text:p>nota</text:p></office:annotation></table:table-cell></table:table-row>
      <table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>
    </table:table>)",
                                                R"(<table:table table:name="Vuoto"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>)"});
  auto wb = open_ods(d.path("b.ods"));
  ASSERT_TRUE(wb) << wb.error().message();
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Foglio1", "Vuoto"}));
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"a  b\nc|3|0.25", "|true|true", "|true|true",
                                                 "2024-03-01T12:00:00|PT01H30M00S|#DIV/0!"}));
  // Index 1 is row 0, column C: the float 3. Indexes 9 to 11 are the last row's date, duration and
  // error.
  EXPECT_EQ(r->cells[1], Cell{3.0});
  EXPECT_EQ(r->cells[9], Cell{IsoDateTime{"2024-03-01T12:00:00"}});
  EXPECT_EQ(r->cells[10], Cell{IsoDuration{"PT01H30M00S"}});
  EXPECT_EQ(r->cells[11], Cell{CellError::Div0});
  // 1024 empty cells repeated over every row still give no cells at all.
  auto empty = wb->range(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->cells.size(), 0u);
}

TEST(OdsReader, RepeatedValueOverTheWholeSheetIsRefused) {
  TempDir d;
  // One float repeated over every position of the sheet has no empty area to skip, and range(0)
  // must refuse it.
  corvane::testing::write_ods(d.path("big.ods"), {R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row></table:table>)"});
  auto wb = open_ods(d.path("big.ods"));
  ASSERT_TRUE(wb);
  EXPECT_FALSE(wb->range(0));
  // Row groups and spans nested a hundred thousand deep.
  std::string open_groups, close_groups, open_spans, close_spans;
  // 100000 levels each of row groups and text spans.
  for (int i = 0; i < 100000; ++i) {
    open_groups += "<table:table-row-group>";
    close_groups += "</table:table-row-group>";
    open_spans += "<text:span>";
    close_spans += "</text:span>";
  }
  corvane::testing::write_ods(d.path("deep.ods"),
                              {R"(<table:table table:name="G">)" + open_groups +
                               "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>" +
                               close_groups + "</table:table>"});
  auto nested = open_ods(d.path("deep.ods"));
  ASSERT_TRUE(nested) << nested.error().message();
  // The file opens, but the sheet nested 100000 groups deep cannot be read.
  EXPECT_FALSE(nested->range(0));
  corvane::testing::write_ods(
      d.path("spans.ods"),
      {R"(<table:table table:name="T"><table:table-row><table:table-cell office:value-type="string"><text:p>a)" + open_spans +
       "x" + close_spans + "</text:p></table:table-cell></table:table-row></table:table>"});
  auto spanned = open_ods(d.path("spans.ods"));
  ASSERT_TRUE(spanned) << spanned.error().message();
  auto text = spanned->range(0);
  ASSERT_TRUE(text);
  EXPECT_EQ(lines(*text), (std::vector<std::string>{"a"}));  // what lies past the depth limit is dropped

  // A zip without content.xml fails at open, under the ODS prefix.
  corvane::testing::write_zip(d.path("nocontent.ods"), {{"mimetype", "x"}});
  auto bad = open_ods(d.path("nocontent.ods"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("File ODS non valido: "));
}

// Whole numbers come back as int64, as cells[0] shows. Dates and times keep their stored serial,
// so 6:00 shows as 0.25. Serials 59, 60 and 61 stay those numbers. The sheet "C3" has cells at C3
// and D4, so its range is two by two from C3.
TEST(XlsReader, KindsDatesAsSerialsAndUsedRange) {
  TempDir d;
  corvane::testing::write_xls(d.path("b.xls"), R"(
wb = xlwt.Workbook()
ws = wb.add_sheet('Dati')
ws.write(0, 0, 1); ws.write(0, 1, 2.5); ws.write(0, 2, 'x')
ws.write(1, 0, -7); ws.write(1, 2, 3.0)
day = xlwt.easyxf(num_format_str='yyyy-mm-dd')
stamp = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss')
clock = xlwt.easyxf(num_format_str='hh:mm:ss')
ws.write(2, 0, datetime.date(2024, 1, 1), day)
ws.write(2, 1, datetime.datetime(2024, 1, 1, 12, 0, 0), stamp)
ws.write(2, 2, datetime.time(6, 0, 0), clock)
ws.write(3, 0, 59.0, day); ws.write(3, 1, 60.0, day); ws.write(3, 2, 61.0, day)
wb.add_sheet('Vuoto')
c3 = wb.add_sheet('C3')
c3.write(2, 2, 'a'); c3.write(3, 3, 'b')
wb.save(out)
)");
  auto wb = open_xls(d.path("b.xls"));
  ASSERT_TRUE(wb) << wb.error().message();
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Dati", "Vuoto", "C3"}));
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"1|2.5|x", "-7||3", "45292|45292.5|0.25", "59|60|61"}));
  EXPECT_EQ(r->cells[0], Cell{std::int64_t(1)});
  // Width is 3: index 6 is A3 and index 10 is B4.
  EXPECT_EQ(r->cells[6], Cell{DateSerial{45292}});
  EXPECT_EQ(r->cells[10], Cell{DateSerial{60}});
  auto empty = wb->range(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height, 0u);
  auto c3 = wb->range(2);
  ASSERT_TRUE(c3);
  EXPECT_EQ(lines(*c3), (std::vector<std::string>{"a|", "|b"}));

  d.write("text.xls", "plain text, not a workbook");
  auto bad = open_xls(d.path("text.xls"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("File XLS non valido: ")) << bad.error().message();
}

// Under the 1904 system each cell still shows the number it stores; no serial is shifted to the
// other date system.
TEST(XlsReader, DatesOfThe1904SystemKeepTheirSerials) {
  TempDir d;
  corvane::testing::write_xls(d.path("m.xls"), R"(
wb = xlwt.Workbook()
wb.dates_1904 = True
ws = wb.add_sheet('S')
day = xlwt.easyxf(num_format_str='yyyy-mm-dd')
for i, v in enumerate([1.0, 59.0, 1462.0, 43830.0]):
    ws.write(0, i, v, day)
wb.save(out)
)");
  auto wb = open_xls(d.path("m.xls"));
  ASSERT_TRUE(wb) << wb.error().message();
  auto r = wb->range(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"1|59|1462|43830"}));
}

// xlwt stores no formula results; the fixture patches cached results into its FORMULA
// records, as Excel leaves them. `pad` decides whether the Workbook stream is small
// enough for the container's mini stream.
TEST(XlsReader, BooleansErrorsAndCachedFormulaResultsFromTheRecords) {
  // Runs twice, and only the size of the long D2 string changes: 'testo' once, or 3000 times.
  for (bool pad : {false, true}) {
    TempDir d;
    corvane::testing::write_xls(d.path("f.xls"), std::string("pad = ") + (pad ? "True" : "False") + R"(
import struct
wb = xlwt.Workbook()
ws = wb.add_sheet('Calcoli')
day = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm')
ws.write(0, 0, xlwt.Formula('1+1')); ws.write(0, 1, xlwt.Formula('1=1')); ws.write(0, 2, xlwt.Formula('1/0'))
ws.write(0, 3, xlwt.Formula('A1+1'), day)
row = ws.row(1)
row.set_cell_boolean(0, True); row.set_cell_boolean(1, False); row.set_cell_error(2, '#DIV/0!')
ws.write(1, 3, 'testo' * (3000 if pad else 1))
wb.save(out)
data = bytearray(open(out, 'rb').read())
results = {0: struct.pack('<d', 42.5), 1: bytes([1, 0, 1, 0, 0, 0, 0xFF, 0xFF]),
           2: bytes([2, 0, 7, 0, 0, 0, 0xFF, 0xFF]), 3: struct.pack('<d', 45292.5)}
i = 0
while True:
    i = data.find(b'\x06\x00', i)
    if i < 0:
        break
    length, r, c = struct.unpack_from('<HHH', data, i + 2)
    if r == 0 and c in results and 20 <= length < 64:
        data[i + 10:i + 18] = results.pop(c)
    i += 2
assert not results, results
open(out, 'wb').write(data)
)");
    auto wb = open_xls(d.path("f.xls"));
    ASSERT_TRUE(wb) << wb.error().message();
    auto r = wb->range(0);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->width, 4u);
    // The sheet shows the patched values, not the results the formulas would compute, so the
    // reader uses the cached results. The date-styled formula gives a DateSerial.
    EXPECT_EQ(lines(*r)[0], "42.5|true|#DIV/0!|45292.5") << pad;
    EXPECT_EQ(r->cells[3], Cell{DateSerial{45292.5}});
    // Only 17 characters are compared, because D2 holds the long string in the padded run. Index 4
    // is A2, the boolean written directly.
    EXPECT_EQ(lines(*r)[1].substr(0, 17), "true|false|#DIV/0") << pad;
    EXPECT_EQ(r->cells[4], Cell{true});
  }
}

// The number 1.234567890123457e19 as each format stores it: the sheet text shows the
// digits the workbook shows, the agent's four decimals the value as stored (Python's
// '%.4f': 12345678901234569216.0000).
TEST(SheetText, WholeNumbersAbove2To53InTheirShortestForm) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"S", R"(<row r="1"><c r="A1"><v>1.234567890123457E+19</v></c><c r="B1"><v>-9.8765432109876e+24</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("big.xlsx"), book);
  corvane::testing::write_ods(d.path("big.ods"), {R"(<table:table table:name="S"><table:table-row>
      <table:table-cell office:value-type="float" office:value="1.234567890123457E+19"/>
      <table:table-cell office:value-type="float" office:value="-9.8765432109876E+24"/></table:table-row></table:table>)"});
  corvane::testing::write_xls(d.path("big.xls"), "wb = xlwt.Workbook()\nws = wb.add_sheet('S')\n"
                                                 "ws.write(0, 0, 1.234567890123457e19); ws.write(0, 1, -9.8765432109876e24)\nwb.save(out)");
  // All three formats must give the same two texts for the same stored numbers.
  for (const char* name : {"big.xlsx", "big.ods", "big.xls"}) {
    std::string p = d.path(name);
    // The extension picks the WorkbookKind that open_workbook dispatches on.
    auto wb = open_workbook(p, p.ends_with(".xlsx") ? WorkbookKind::Xlsx : p.ends_with(".ods") ? WorkbookKind::Ods
                                                                                               : WorkbookKind::Xls);
    ASSERT_TRUE(wb) << name << ": " << wb.error().message();
    auto r = wb->range(0);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(lines(*r), (std::vector<std::string>{"12345678901234570000|-9876543210987600000000000"})) << name;
    std::string agent;
    // append_range_text writes the agent's form: the sheet header, tab-separated cells with four
    // decimals on plain numbers, and a closing blank line.
    corvane::documents::append_range_text(agent, "S", *r);
    EXPECT_EQ(agent, "=== Foglio: S ===\n12345678901234569216.0000\t-9876543210987599066824704.0000\n\n") << name;
  }
}

// A workbook LibreOffice saved as Excel 97, in the agent's text: dates and times keep
// the serial they hold (shortest form), other numbers get four decimals, RK integers
// stay integers.
TEST(XlsReader, OfficeSuiteWorkbookInTheAgentsText) {
  auto wb = open_xls(CORVANE_SOURCE_DIR "/tests/fixtures/documents/office/valori.xls");
  ASSERT_TRUE(wb) << wb.error().message();
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Valori", "Secondo", "Vuoto"}));
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  std::string text;
  corvane::documents::append_range_text(text, "Valori", *r);
  std::vector<std::string> rows;
  // Splits the text into lines and drops trailing tabs, which pad every row to the range width.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    while (line.ends_with('\t')) line.pop_back();
    rows.push_back(line);
  }
  ASSERT_GE(rows.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.begin() + 12),
            (std::vector<std::string>{
                "data e ora come ora\t45366.57326388889",
                "data e ora come data\t45366.57326388889",
                "50 ore\t2.0833333333333335",
                "durata 36:15\t1.5104166666666667",
                "millisecondi\t45366.573266782405",
                "ore 8:30\t0.35416666666666663",
                "formula con data\t45368.07326388889",
                "giorno zero\t0\t60\t61",
                "numeri\t1\t-7\t0\t2.5000\t0.1000\t12.3400\t-1234567.8900\t12345678901234569216.0000\t0.0000\t536870911\t"
                "536870912.0000\t-536870913.0000",
                "altri tipi\t1\t0.2500\t19.9900\tcittà è €\t\tdopo un vuoto\t7",
                "formule\t0.0000\ttrue\t#DIV/0!\t#N/A\t\t1180591620717411303424.0000\t90733.1465",
            }));
  auto second = wb->range(1);
  ASSERT_TRUE(second);
  // The second sheet's range starts at C3, its first used cell.
  EXPECT_EQ(lines(*second), (std::vector<std::string>{"da C3|", "|4"}));
  // An empty third sheet gives height 0.
  EXPECT_EQ(wb->range(2)->height, 0u);
}

// The markup a sheet part may hold, read as cells: the text of a <t> or <v> up to its
// first child element, its pieces joined across CDATA sections, comments and processing
// instructions, white space alone kept only as the element's whole content; the first
// <v>; escapes (a NUL ends the piece it is in); the first <worksheet> and its first
// <sheetData> only, names compared without their prefix but attributes by their full
// name, positions given or implied and the later of two cells at one position, and
// parts in UTF-16 or Latin-1.
TEST(XlsxReader, MarkupReadCellByCell) {
  // With part empty, the fixture builds its usual sheet part around data. Otherwise part is used
  // whole, with data in place of "@".
  struct Case {
    const char* what;
    std::string part;  // the whole sheet part; "@" stands for its <sheetData> contents
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"text nodes", "", R"(<row r="1"><c r="A1" t="inlineStr"><is><t> </t></is></c><c r="B1" t="inlineStr"><is><t>  a </t></is></c>)"
       R"(<c r="C1" t="inlineStr"><is><t> <!--c--></t></is></c><c r="D1" t="inlineStr"><is><t> <![CDATA[y]]></t></is></c>)"
       R"(<c r="E1" t="inlineStr"><is><t>a<!--c--> </t></is></c><c r="F1" t="inlineStr"><is><t><b/> </t></is></c>)"
       R"(<c r="G1" t="inlineStr"><is><t><x>in</x>out</t></is></c>)"
       R"(<c r="H1" t="inlineStr"><is><r><t>a</t><t>b</t></r><t>c</t><rPh><t>no</t></rPh></is><is><t>second</t></is></c>)"
       R"(<c r="I1" t="inlineStr"><is>  <t>z</t>  </is></c><c r="J1" t="inlineStr"/><c r="K1" t="inlineStr"><v>7</v></c>)"
       R"(<c r="L1" t="inlineStr"><is><r><x><t>deep</t></x><t>ok</t></r></is></c></row>)",
       {" |  a | | y|a ||out|abc|z|||ok"}},
      {"pieces", "", R"(<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[a]]]]><![CDATA[>b]]></t></is></c>)"
       R"(<c r="B1"><v>1<!--x-->2</v></c><c r="C1"><v>3<?pi x?>4</v></c>)"
       R"(<c r="D1" t="str"><v><![CDATA[ ]]><!--c-->&amp;<![CDATA[<]]>z</v></c>)"
       R"(<c r="E1" t="inlineStr"><is><r><t>x<!--c-->y</t></r><r><t>w<?p?></t></r></is></c>)"
       R"(<c r="F1" t="str"><v>a&#0;b<!--c-->c</v></c><c r="G1"><v>5<!--c--><x/>6</v></c>)"
       "<c r=\"H1\" t=\"str\"><v>\n<!-- c -->\n</v></c></row>",
       {"a]]>b|12|34| &<z|xyw|ac|5|\n\n"}},
      {"values", "", R"(<row r="1"><c r="A1"><v>1<x/>2</v></c><c r="B1"><v><x>1</x></v></c><c r="C1"><v> 3 </v></c>)"
       R"(<c r="D1"><v>4</v><v>5</v></c><c r="E1" t="str"><v> s </v></c><c r="F1"><v><![CDATA[6]]></v></c><c r="G1"><v>&#55;</v></c>)"
       R"(<c r="H1"><v>+8</v></c><c r="I1" t='str'><v>q</v></c><c r = "J1"  t = "str" ><v>sp</v></c>)"
       "<c r=\"K1\" t=\"str\"><v>a\r\nb\rc</v></c></row>",
       {"1||3|4| s |6|7|8|q|sp|a\nb\nc"}},
      {"escapes", "", R"(<row r="1"><c r="A1" t="str"><v>&#65;&#x42;&#X43;&#;&#x;&#12a;&foo;&am;&amp;&lt;&gt;&quot;&apos;</v></c>)"
       R"(<c r="B1" t="str"><v>pre&#0;post</v></c><c r="&#67;1" t="inlineStr"><is><t>_x0041__x00e8_</t></is></c>)"
       R"(<c r="D1" t="str"><v>_x0041_</v></c></row>)",
       {"AB&#X43;&#;&#x;&#12a;&foo;&am;&<>\"'|pre|Aè|_x0041_"}},
      {"positions", "", R"(<row><c><v>1</v></c><c><v>2</v></c><c r="E1"><v>3</v></c><c><v>4</v></c></row><row><c><v>5</v></c></row>)"
       R"(<row r="5"><c r="C5"><v>6</v></c><c r="B5"><v>7</v></c><c r="C5"><v>8</v></c></row><row r="3"><c r="A3"><v>9</v></c></row>)"
       R"(<row><c r="a7"><v>10</v></c></row>)",
       {"1|2|||3|4", "5|||||", "9|||||", "|||||", "|7|8|||", "|||||", "10|||||"}},
      {"markup around the sheet",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE worksheet [ <!ENTITY e \"x\"> <!-- > --> ]><!--top--><?pi data?>"
       "text<foo/><worksheet " + std::string(corvane::testing::kSpreadsheetNs) +
           "><dimension ref=\"A1\"/><sheetData><?pi x?><!-- c -->@</sheetData><sheetData><row r=\"9\"><c r=\"A9\"><v>2</v></c>"
           "</row></sheetData></worksheet><worksheet><sheetData><row r=\"3\"><c r=\"A3\"><v>3</v></c></row></sheetData></worksheet>",
       R"(<row r="1"><c r="A1"><v>1</v></c></row>)", {"1"}},
      {"prefixes", "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>@</x:sheetData></x:worksheet>",
       R"(<x:row r="2"><x:c r="A2" x:t="str"><x:v>7</x:v></x:c><x:c r="B2" t="str"><x:v>testo</x:v></x:c></x:row>)", {"7|testo"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    corvane::testing::XlsxBook book;
    std::string part = c.part;
    // Puts the case's rows where "@" stands.
    if (!part.empty()) part.replace(part.find('@'), 1, c.data);
    // The third field, when set, replaces the generated sheet part as a whole.
    book.sheets.push_back({"S", c.data, part});
    corvane::testing::write_xlsx(d.path("m.xlsx"), book);
    auto wb = open_xlsx(d.path("m.xlsx"));
    ASSERT_TRUE(wb) << c.what << ": " << wb.error().message();
    auto r = wb->range(0);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(lines(*r), c.lines) << c.what;
  }

  // The same cell in three encodings of the part, and behind a byte-order mark.
  const std::string sheet = "<worksheet " + std::string(corvane::testing::kSpreadsheetNs) +
                            "><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>perché</v></c></row></sheetData></worksheet>";
  // Handles only one- and two-byte UTF-8 sequences, which is enough for ASCII and "é". Each code
  // unit is written high byte first when big is true, otherwise low byte first.
  auto utf16 = [](const std::string& utf8, bool big) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
      unsigned char c = utf8[i];
      char16_t u = c < 0x80 ? c : char16_t(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += c < 0x80 ? 1 : 2;
      units += u;
    }
    std::string out;
    for (char16_t u : units) {
      out += char(big ? u >> 8 : u & 0xFF);
      out += char(big ? u & 0xFF : u >> 8);
    }
    return out;
  };
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet;
  // Replaces the two UTF-8 bytes of "é" with its single Latin-1 byte, which makes the declaration
  // the only way to read it right.
  latin1.replace(latin1.find("é"), 2, "\xE9");
  // The UTF-8 mark, the UTF-16 little-endian mark, a UTF-16 big-endian part known only by its
  // declaration, and Latin-1 by declaration must all give the same cell.
  const std::pair<const char*, std::string> encodings[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + sheet},
      {"UTF-16 little-endian with its mark", "\xFF\xFE" + utf16(sheet, false)},
      {"UTF-16 big-endian without one", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + sheet, true)},
      {"Latin-1", latin1},
  };
  for (const auto& [what, part] : encodings) {
    TempDir d;
    corvane::testing::XlsxBook book;
    book.sheets.push_back({"S", "", part});
    corvane::testing::write_xlsx(d.path("e.xlsx"), book);
    auto wb = open_xlsx(d.path("e.xlsx"));
    ASSERT_TRUE(wb) << what;
    auto r = wb->range(0);
    ASSERT_TRUE(r) << what << ": " << r.error().message();
    EXPECT_EQ(lines(*r), (std::vector<std::string>{"perché"})) << what;
  }
}

// A cell or row without a reference takes the next position; past column XFD or row
// 1048576 there is none, as there is none for a reference.
TEST(XlsxReader, ImpliedPositionsEndWhereTheSheetEnds) {
  std::string last_column = "<row r=\"1\">";
  // 16384 cells without r fill A to XFD, the last column of the grid.
  for (int i = 0; i < 16384; ++i) last_column += "<c><v>1</v></c>";
  const std::string past_column = last_column + "<c><v>2</v></c></row>";
  last_column += "</row>";
  struct Case {
    const char* what;
    std::string data;
    bool readable;
  } cases[] = {
      {"16384 cells in a row", last_column, true},
      {"one more", past_column, false},
      {"the last row, then one more", R"(<row r="1048576"><c r="A1048576"><v>1</v></c></row><row><c><v>2</v></c></row>)", false},
      {"a cell in the last row", R"(<row r="1048576"><c><v>1</v></c></row>)", true},
  };
  for (const auto& c : cases) {
    TempDir d;
    corvane::testing::XlsxBook book;
    book.sheets.push_back({"S", c.data});
    corvane::testing::write_xlsx(d.path("p.xlsx"), book);
    auto wb = open_xlsx(d.path("p.xlsx"));
    ASSERT_TRUE(wb);
    auto r = wb->range(0);
    // A position implied past XFD or past row 1048576 fails the whole sheet with the format-limit
    // message. A cell without r inside the last row is still fine.
    EXPECT_EQ(bool(r), c.readable) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().message(), "area del foglio oltre i limiti del formato") << c.what;
    }
  }
}

// Two far-apart cells: the text follows the cells, not the empty area between them. A
// run of more than 64 empty cells in a row, or of more than 64 empty rows, is one field
// or one line that counts them; shorter runs stay as tabs and empty lines.
TEST(SheetText, LongRunsOfEmptyCellsAndRowsAreCounted) {
  // An empty row of width w prints as w-1 tabs. Each empty cell is an empty field, and the fields
  // are joined by tabs.
  auto tabs = [](std::size_t n) { return std::string(n, '\t'); };
  auto empty_lines = [&](std::size_t n, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += tabs(width - 1) + "\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string data;
    std::string text;  // between the sheet header and the closing empty line
  } cases[] = {
      {"64 empty cells between two", R"(<row r="1"><c r="A1"><v>1</v></c><c r="BN1"><v>2</v></c></row>)",
       "1" + tabs(65) + "2\n"},
      {"65 empty cells between two", R"(<row r="1"><c r="A1"><v>1</v></c><c r="BO1"><v>2</v></c></row>)",
       "1\t[65 celle vuote]\t2\n"},
      {"runs before and after the cells of a row",
       R"(<row r="1"><c r="A1"><v>1</v></c><c r="CZ1"><v>2</v></c></row><row r="2"><c r="BP2"><v>3</v></c></row>)",
       "1\t[102 celle vuote]\t2\n[67 celle vuote]\t3" + tabs(36) + "\n"},
      {"64 empty rows", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row><row r="66"><c r="B66"><v>3</v></c></row>)",
       "1\t2\n" + empty_lines(64, 2) + "\t3\n"},
      {"65 empty rows", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row><row r="67"><c r="B67"><v>3</v></c></row>)",
       "1\t2\n[65 righe vuote]\n\t3\n"},
      {"empty rows of a wide range", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c r="CZ3"><v>2</v></c></row>)",
       "1\t[103 celle vuote]\n[104 celle vuote]\n[103 celle vuote]\t2\n"},
      {"the far corners of the largest range",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1000000"><c r="P1000000"><v>2</v></c></row>)",
       "1" + tabs(15) + "\n[999998 righe vuote]\n" + tabs(15) + "2\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    corvane::testing::XlsxBook book;
    book.sheets.push_back({"S", c.data});
    corvane::testing::write_xlsx(d.path("s.xlsx"), book);
    auto wb = open_xlsx(d.path("s.xlsx"));
    ASSERT_TRUE(wb);
    auto r = wb->range(0);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    std::string text;
    // append_sheet_text reports success as a bool, checked here before its text.
    ASSERT_TRUE(append_sheet_text(text, "S", *r, DecimalStyle::Shortest)) << c.what;
    EXPECT_EQ(text, "=== Foglio: S ===\n" + c.text + "\n") << c.what;
  }

  // Repeated ODS rows and cells are written out as often as they repeat; the empty area
  // around them is counted.
  TempDir d;
  // Width 104: three ones, 100 empty cells and "x". The ones repeat in full and the hundred are
  // counted. 70 repeated empty rows are one line, and the last row counts the 101 cells after
  // "true".
  corvane::testing::write_ods(d.path("r.ods"), {R"(<table:table table:name="S">
      <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3" office:value-type="float" office:value="1"/>
        <table:table-cell table:number-columns-repeated="100"/><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>
      <table:table-row table:number-rows-repeated="70"><table:table-cell/></table:table-row>
      <table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
    </table:table>)"});
  auto wb = open_ods(d.path("r.ods"));
  ASSERT_TRUE(wb) << wb.error().message();
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  std::string text;
  ASSERT_TRUE(append_sheet_text(text, "S", *r, DecimalStyle::Shortest));
  EXPECT_EQ(text, "=== Foglio: S ===\n1\t1\t1\t[100 celle vuote]\tx\n1\t1\t1\t[100 celle vuote]\tx\n[70 righe vuote]\n"
                  "\t\ttrue\t[101 celle vuote]\n\n");
}

// A shared-string index, or a flag, between white space is the number it spells, as
// for any other number; an empty <v/> holds no value; anything else is no index.
TEST(XlsxReader, IndexesAndFlagsBetweenWhiteSpace) {
  // Two shared strings: 0 is "uno" and 1 is "due".
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> line;  // nullopt: the sheet cannot be read
  } cases[] = {
      {"indexes", R"(<row r="1"><c r="A1" t="s"><v> 0 </v></c><c r="B1" t="s"><v>)" "\n1\t\r\n" R"(</v></c>)"
                  R"(<c r="C1" t="s"><v>+1</v></c><c r="D1" t="s"><v/></c><c r="E1" t="s"><v>0<!--c--></v></c></row>)",
       "uno|due|due||uno"},
      {"flags", R"(<row r="1"><c r="A1" t="b"><v> 0 </v></c><c r="B1" t="b"><v> 1</v></c><c r="C1" t="b"><v/></c>)"
                R"(<c r="D1" t="b"><v>false</v></c><c r="E1"><v> 2 </v></c></row>)",
       "false|true||false|2"},
      {"white space alone", R"(<row r="1"><c r="A1" t="s"><v> </v></c></row>)", std::nullopt},
      {"a sign", R"(<row r="1"><c r="A1" t="s"><v>-0</v></c></row>)", std::nullopt},
      {"past the table", R"(<row r="1"><c r="A1" t="s"><v> 2</v></c></row>)", std::nullopt},
      {"two numbers", R"(<row r="1"><c r="A1" t="s"><v>0 1</v></c></row>)", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir d;
    corvane::testing::XlsxBook book;
    book.shared_strings = "<si><t>uno</t></si><si><t>due</t></si>";
    book.sheets.push_back({"S", c.data});
    corvane::testing::write_xlsx(d.path("i.xlsx"), book);
    auto wb = open_xlsx(d.path("i.xlsx"));
    ASSERT_TRUE(wb) << c.what;
    auto r = wb->range(0);
    ASSERT_EQ(bool(r), c.line.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(lines(*r), (std::vector<std::string>{*c.line})) << c.what;
    } else {
      // Each failing case is refused as a bad shared-string index, not as some other parse error.
      EXPECT_TRUE(r.error().message().starts_with("indice di stringa condivisa non valido: ")) << r.error().message();
    }
  }
}

// A number's text reads as from_chars reads it, to the nearest double, the short plain
// decimals most cells hold as well as long ones, exponents, signs and lone points.
TEST(XlsxReader, NumbersReadToTheNearestDouble) {
  // Fixed seed for reproducible texts.
  std::mt19937_64 random(7);
  std::vector<std::string> texts = {"0",     "-0",    "-0.0",   "007.50", "5.",   ".5",  "-.5",
                                    "1e3",   "1E-7",  "inf",    "123456789012345", "1234567890123456",
                                    "0.000000000000001", "9007199254740993", "0.30000000000000004"};
  for (int i = 0; i < 2000; ++i) {
    // One in four texts is negative. Each has 1 to 12 integer digits, and in two cases of three a
    // point followed by 1 to 10 decimals.
    std::string t = random() % 4 == 0 ? "-" : "";
    for (int k = int(random() % 12); k >= 0; --k) t += char('0' + random() % 10);
    if (random() % 3) {
      t += '.';
      for (int k = int(random() % 10); k >= 0; --k) t += char('0' + random() % 10);
    }
    texts.push_back(t);
  }
  std::string data;
  for (std::size_t i = 0; i < texts.size(); ++i)
    data += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) + "\"><v>" + texts[i] + "</v></c></row>";
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"S", data});
  corvane::testing::write_xlsx(d.path("n.xlsx"), book);
  auto wb = open_xlsx(d.path("n.xlsx"));
  ASSERT_TRUE(wb);
  auto r = wb->range(0);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->height, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    double want = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), want);
    // Every cell must hold a double, whole values and "9007199254740993" included.
    const double* got = std::get_if<double>(&r->cells[i]);
    ASSERT_TRUE(got) << texts[i];
    // Comparing bytes rather than values separates -0 from 0.
    EXPECT_EQ(std::memcmp(got, &want, sizeof want), 0) << texts[i];
  }
}

// Parts in the charset their declaration names, decoded as they are read (a character
// the charset lacks becomes U+FFFD), whatever the size of the part; one that iconv does
// not know is refused in so many words.
TEST(XlsxReader, DeclaredCharsetsAreDecoded) {
  const std::string ns = corvane::testing::kSpreadsheetNs;
  auto sheet = [&](const std::string& decl, const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"" + decl + "\"?><worksheet " + ns + "><sheetData>" + rows +
           "</sheetData></worksheet>";
  };
  auto cell = [](const std::string& text) { return "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>"; };
  // "perché € “sì” œ" in windows-1252 and in ISO-8859-15, with a byte windows-1252 lacks.
  const std::string cp1252 = "perch\xE9 \x80 \x93s\xEC\x94 \x9C\x81";
  const std::string latin9 = "perch\xE9 \xA4 \xBD \xBE";
  // A row of Japanese text in Shift_JIS, 3,000 times over: characters cut between the
  // pieces the reader decodes.
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA \x83\x65\x83\x58\x83\x67";  // 日本語 テスト
  std::string sjis_rows;
  for (int r = 1; r <= 3000; ++r) sjis_rows += "<row r=\"" + std::to_string(r) + "\">" + cell(sjis) + cell(sjis) + "</row>";
  struct Case {
    const char* what;
    std::string part;
    std::vector<std::string> lines;
  } cases[] = {
      {"windows-1252", sheet("windows-1252", "<row r=\"1\">" + cell(cp1252) + "</row>"), {"perché € “sì” œ\uFFFD"}},
      {"its other name", sheet("CP1252", "<row r=\"1\">" + cell(cp1252) + "</row>"), {"perché € “sì” œ\uFFFD"}},
      {"ISO-8859-15", sheet("ISO-8859-15", "<row r=\"1\">" + cell(latin9) + "</row>"), {"perché € œ Ÿ"}},
      {"Shift_JIS", sheet("Shift_JIS", sjis_rows), std::vector<std::string>(3000, "日本語 テスト|日本語 テスト")},
      {"US-ASCII read as UTF-8", sheet("US-ASCII", "<row r=\"1\">" + cell("perché") + "</row>"), {"perché"}},
      {"UTF-16 over single bytes", sheet("UTF-16", "<row r=\"1\">" + cell("perché") + "</row>"), {"perché"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    corvane::testing::XlsxBook book;
    book.sheets.push_back({"S", "", c.part});
    corvane::testing::write_xlsx(d.path("c.xlsx"), book);
    auto wb = open_xlsx(d.path("c.xlsx"));
    ASSERT_TRUE(wb) << c.what;
    auto r = wb->range(0);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(lines(*r), c.lines) << c.what;
  }

  TempDir d;
  corvane::testing::XlsxBook book;
  // An unknown charset still opens; range(0) fails, naming the part's path and the declared name.
  book.sheets.push_back({"S", "", sheet("x-sconosciuta", "")});
  corvane::testing::write_xlsx(d.path("u.xlsx"), book);
  auto wb = open_xlsx(d.path("u.xlsx"));
  ASSERT_TRUE(wb);
  auto r = wb->range(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "xl/worksheets/sheet1.xml: codifica dei caratteri non supportata (x-sconosciuta)");
}

// Sheets that name one part share its cells, read once: each sheet its own name and
// text, the first of them named as the one whose cells they are; a damaged part is the
// same failure for each.
TEST(XlsxReader, SheetsThatNameOnePartShareItsCells) {
  TempDir d;
  const std::string ns = corvane::testing::kSpreadsheetNs;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
  // Sheets A and C reach uno.xml, one by a relative path and one by an absolute path. B and D
  // reach rotto.xml, D through "..". E points to due.xml, whose content matches uno.xml but which
  // is a different part.
  corvane::testing::write_zip(
      d.path("p.xlsx"),
      {{"xl/workbook.xml",
        "<workbook " + ns + " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"A\" r:id=\"r1\"/><sheet name=\"B\" r:id=\"r2\"/><sheet name=\"C\" r:id=\"r3\"/>"
        "<sheet name=\"D\" r:id=\"r4\"/><sheet name=\"E\" r:id=\"r5\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r1\" Type=\"" + rel + "\" Target=\"worksheets/uno.xml\"/>"
        "<Relationship Id=\"r2\" Type=\"" + rel + "\" Target=\"worksheets/rotto.xml\"/>"
        "<Relationship Id=\"r3\" Type=\"" + rel + "\" Target=\"/xl/worksheets/uno.xml\"/>"
        "<Relationship Id=\"r4\" Type=\"" + rel + "\" Target=\"worksheets/../worksheets/rotto.xml\"/>"
        "<Relationship Id=\"r5\" Type=\"" + rel + "\" Target=\"worksheets/due.xml\"/></Relationships>"},
       {"xl/worksheets/uno.xml", "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"},
       {"xl/worksheets/due.xml", "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"},
       {"xl/worksheets/rotto.xml", "<worksheet " + ns + "><sheetData><row>"}});
  auto wb = open_xlsx(d.path("p.xlsx"));
  ASSERT_TRUE(wb) << wb.error().message();
  std::vector<std::size_t> same;
  for (std::size_t i = 0; i < 5; ++i) same.push_back(wb->same_cells_as(i));
  // Each sheet maps to the first sheet that names the same part. The pairing follows the part, not
  // equal content, so E keeps its own index.
  EXPECT_EQ(same, (std::vector<std::size_t>{0, 1, 0, 1, 4}));
  auto a = wb->range(0), c = wb->range(2), e = wb->range(4);
  ASSERT_TRUE(a && c && e);
  EXPECT_EQ(lines(*c), (std::vector<std::string>{"1"}));
  // The same block storage means C shares A's cells rather than holding a copy. E's separate
  // storage shows that matching content alone is not shared.
  EXPECT_EQ(c->cells.blocks().data(), a->cells.blocks().data());
  EXPECT_NE(e->cells.blocks().data(), a->cells.blocks().data());
  auto b = wb->range(1), dd = wb->range(3);
  ASSERT_FALSE(b);
  ASSERT_FALSE(dd);
  // B and D fail with one identical message, since the broken part is read once.
  EXPECT_EQ(dd.error().message(), b.error().message());

  // The attachment text: every sheet in workbook order, the unreadable ones left out.
  auto text = workbook_text(d.path("p.xlsx"), WorkbookKind::Xlsx, DecimalStyle::Shortest);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "=== Foglio: A ===\n1\n\n=== Foglio: C ===\n1\n\n=== Foglio: E ===\n1\n\n");
}
