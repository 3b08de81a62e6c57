// excel_improve: the report, its thresholds and its failures.
#include <gtest/gtest.h>

#include "doc_fixtures.hpp"
#include "documents/document_tools.hpp"
#include "documents/excel_analysis.hpp"

using namespace corvane::documents;
using corvane::json::Json;
using corvane::testing::TempDir;

namespace {
// One sheet from rows of cell XML written without references: "n:5", "s:Text", "" (no cell).
std::string sheet_rows(const std::vector<std::vector<std::string>>& rows, std::size_t first_col = 0) {
  // Each cell string is a type letter, a colon, then the content: "n" writes a numeric <v>, and
  // any other letter writes an inline string with xml:space="preserve" so spaces survive; an empty
  // string writes no cell but still uses up its column, leaving a gap.
  std::string xml;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    xml += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      if (v.empty()) continue;
      // References start at column first_col, so with first_col 2 the first cell of row 1 is C1.
      std::string ref = corvane::documents::column_letters(first_col + c) + std::to_string(r + 1);
      std::string body = v.substr(2);
      if (v[0] == 'n') xml += "<c r=\"" + ref + "\"><v>" + body + "</v></c>";
      else xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + body + "</t></is></c>";
    }
    xml += "</row>";
  }
  return xml;
}

// Wraps the path in the {"path": ...} object that excel_improve reads.
corvane::Result<std::string> improve(const std::string& path) { return excel_improve(Json{{"path", path}}); }
}  // namespace

TEST(ExcelAnalysis, ColumnLetters) {
  // Letters are zero-based: 26 is the first two-letter column "AA", 701 = 26 + 26*26 - 1 is "ZZ",
  // and 702 rolls over to "AAA".
  std::pair<std::size_t, const char*> cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  for (auto& [p, letters] : cases) EXPECT_EQ(corvane::documents::column_letters(p), letters) << p;
}

TEST(ExcelAnalysis, DecimalNumberGrammar) {
  // Accepted: an optional sign, a dot with digits on at least one side, an exponent that has
  // digits, and nan, inf and infinity in any case. Rejected: comma decimals, grouping spaces, hex,
  // a bare exponent, partial words, and a non-ASCII digit.
  for (const char* yes : {"5", "5.", ".5", "5.25", "+5", "-0.5", "1e3", "1E-3", "2.5e+10", "NaN", "-inf", "Infinity", "+INF"})
    EXPECT_TRUE(corvane::documents::is_decimal_number(yes)) << yes;
  for (const char* no : {"", ".", "+", "1,5", "12 000", "0x1A", "1e", "e5", "1.2.3", "infinit", "--1", "1e+", "nanx", "٣"})
    EXPECT_FALSE(corvane::documents::is_decimal_number(no)) << no;
}

// 4 rows by 3 used columns make 12 cells, and 10 are filled (C3 and C4 are empty), so 10/12 =
// 83.3% is reported as 83%. Only column B holds numbers, the text columns add the filter
// suggestion, and the upper-case ".XLSX" extension is accepted.
TEST(ExcelAnalysis, WorkedExample) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"Vendite", sheet_rows({{"s:Mese", "s:Importo", "s:Note"},
                                                {"s:Gennaio", "n:100", "s:ok"},
                                                {"s:Febbraio", "n:120.5", ""},
                                                {"s:Marzo", "n:90", ""}})});
  corvane::testing::write_xlsx(d.path("Report.XLSX"), book);
  auto r = improve(d.path("Report.XLSX"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "📊 Miglioramento Excel\n\n**Foglio: Vendite**\n- righe: 4\n- colonne utilizzate: 3\n"
            "- riempimento celle: 83%\n- Suggerimenti:\n"
            "  • Numeri nelle colonne B: puoi aggiungere grafici, subtotali o KPI\n"
            "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n");
}

TEST(ExcelAnalysis, ThresholdsAndClassification) {
  TempDir d;
  struct Case {
    const char* what;
    std::string sheet_data;
    std::string block;  // the sheet's block of the report
  };
  // Every cell is numeric, so the only difference between these two cases is the column count: 15
  // columns give no split suggestion, while 16 do.
  std::vector<std::string> row15(15, "n:1"), row16(16, "n:1");
  Case cases[] = {
      {"empty sheet", "",
       "- righe: 0\n- colonne utilizzate: 0\n- riempimento celle: 0%\n- Suggerimenti:\n"
       "  • Molte celle vuote: valuta la pulizia o la convalida dei dati\n"},
      {"15 columns", sheet_rows({row15}),
       "- righe: 1\n- colonne utilizzate: 15\n- riempimento celle: 100%\n- Suggerimenti:\n"
       "  • Numeri nelle colonne A, B, C, D, E, F, G, H, I, J, K, L, M, N, O: puoi aggiungere grafici, subtotali o KPI\n"},
      {"16 columns", sheet_rows({row16}),
       "- righe: 1\n- colonne utilizzate: 16\n- riempimento celle: 100%\n- Suggerimenti:\n"
       "  • Valuta la suddivisione del foglio o l'uso di una tabella pivot\n"
       "  • Numeri nelle colonne A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P: puoi aggiungere grafici, subtotali o KPI\n"},
      // 3 of 10 empty: fill exactly 0.7, no suggestion; texts that are not numbers.
      {"fill 0.7", sheet_rows({{"s:3,5", "s:12 000", "", "", "", "s:x", "s:y", "s:z", "s:w", "s:v"}}),
       "- righe: 1\n- colonne utilizzate: 10\n- riempimento celle: 70%\n- Suggerimenti:\n"
       "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n"},
      {"fill 0.6", sheet_rows({{"s: 42 ", "", "", "", "", "s:   ", "n:1", "n:2", "n:3", "n:4"}}),
       "- righe: 1\n- colonne utilizzate: 10\n- riempimento celle: 60%\n- Suggerimenti:\n"
       "  • Numeri nelle colonne A, G, H, I, J: puoi aggiungere grafici, subtotali o KPI\n"
       "  • Molte celle vuote: valuta la pulizia o la convalida dei dati\n"},
      {"data from C3", "<row r=\"3\"><c r=\"C3\"><v>1</v></c><c r=\"D3\" t=\"e\"><v>#N/A</v></c></row>",
       "- righe: 1\n- colonne utilizzate: 2\n- riempimento celle: 100%\n- Suggerimenti:\n"
       "  • Numeri nelle colonne A: puoi aggiungere grafici, subtotali o KPI\n"},
      {"nothing to suggest", "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#REF!</v></c></row>",
       "- righe: 1\n- colonne utilizzate: 1\n- riempimento celle: 100%\n"
       "- Nessun miglioramento consigliato: struttura già ottimizzata\n"},
      // 5 of 8 filled: 62.5% goes to the even neighbour.
      {"half to even", sheet_rows({{"s:a", "s:b", "s:c", "s:d"}, {"s:e", "", "", ""}}),
       "- righe: 2\n- colonne utilizzate: 4\n- riempimento celle: 62%\n- Suggerimenti:\n"
       "  • Molte celle vuote: valuta la pulizia o la convalida dei dati\n"
       "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n"},
  };
  for (const auto& c : cases) {
    corvane::testing::XlsxBook book;
    book.sheets.push_back({"S", c.sheet_data});
    // The same path is reused for every case; write_zip truncates the file each time.
    corvane::testing::write_xlsx(d.path("c.xlsx"), book);
    auto r = improve(d.path("c.xlsx"));
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, "📊 Miglioramento Excel\n\n**Foglio: S**\n" + c.block) << c.what;
  }
}

// Boolean and date cells count as numbers (columns A and B), while time and error cells count as
// filled but as neither; the error cell is typed string for office yet still triggers no text
// suggestion.
TEST(ExcelAnalysis, OdsKindsCountAsNumbersOrNeither) {
  TempDir d;
  corvane::testing::write_ods(d.path("k.ods"), {R"(<table:table table:name="K"><table:table-row>
      <table:table-cell office:value-type="boolean" office:boolean-value="false"/>
      <table:table-cell office:value-type="date" office:date-value="2024-01-01"/>
      <table:table-cell office:value-type="time" office:time-value="PT1H"/>
      <table:table-cell calcext:value-type="error" office:value-type="string"><text:p>#N/A</text:p></table:table-cell>
    </table:table-row></table:table>)"});
  auto r = improve(d.path("k.ods"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "📊 Miglioramento Excel\n\n**Foglio: K**\n- righe: 1\n- colonne utilizzate: 4\n- riempimento celle: 100%\n"
                "- Suggerimenti:\n  • Numeri nelle colonne A, B: puoi aggiungere grafici, subtotali o KPI\n");
}

// Every failure must come back as a chain whose first element names the path and whose second
// element is the cause.
TEST(ExcelAnalysis, FailuresAreWrappedWithThePath) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.shared_strings = "<si><t>x</t></si>";
  // The good first sheet does not save the book: the second sheet points at shared string 5 when
  // only one exists, and the whole analysis fails with that sheet's name.
  book.sheets.push_back({"Buono", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"});
  book.sheets.push_back({"Rotto", R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("two.xlsx"), book);
  d.write("report.csv", "a");
  // A file named only ".xlsx" is expected to have an empty extension, which makes it unsupported.
  d.write(".xlsx", "a");
  corvane::testing::write_ods(d.path("none.ods"), {});
  // A valid package whose officeDocument is a word processing part is refused as not being a
  // workbook.
  corvane::testing::write_zip(d.path("lettera.xlsx"), {{"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
                                                       {"word/document.xml", "<w:document xmlns:w=\"w\"><w:body/></w:document>"}});

  struct Case {
    std::string path, inner;
  } cases[] = {
      {d.path("two.xlsx"), "Foglio non leggibile Rotto: XLSX: indice di stringa condivisa non valido: 5"},
      {d.path("report.csv"), "Formato non supportato per Excel: csv"},
      {d.path(".xlsx"), "Formato non supportato per Excel: "},
      {d.path("none.ods"), "Il file non contiene fogli"},
      {d.path("missing.xls"), "File XLS non valido: file non trovato o non leggibile"},
      {d.path("lettera.xlsx"),
       "File XLSX non valido: non è una cartella di lavoro (word/document.xml non descrive un foglio di calcolo)"},
  };
  for (const auto& c : cases) {
    auto r = improve(c.path);
    ASSERT_FALSE(r) << c.path;
    ASSERT_GE(r.error().chain().size(), 2u) << c.path;
    EXPECT_EQ(r.error().chain()[0], "Impossibile analizzare il file Excel: " + c.path);
    EXPECT_EQ(r.error().chain()[1], c.inner);
  }
  // A "path" that is not a string fails before any file is touched, with a single message rather
  // than a path-wrapped chain.
  auto missing = excel_improve(Json{{"path", 5}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Parametro 'path' mancante");
}

// The path ends at no NUL byte: the workbook its first part names is not read.
TEST(ExcelAnalysis, APathWithANulByteNamesNoWorkbook) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("b.xlsx"), book);
  corvane::testing::write_ods(d.path("b.ods"), {R"(<table:table table:name="S"><table:table-row>
      <table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)"});
  ASSERT_TRUE(improve(d.path("b.xlsx")));
  ASSERT_TRUE(improve(d.path("b.ods")));
  for (std::string name : {"XLSX", "ODS"}) {
    // The explicit length 2 is needed because constructing from a bare char pointer would stop at
    // the NUL and yield an empty string; the resulting path ends in a valid extension, but the
    // expected error shows it is opened as a whole and not found.
    const std::string path = d.path(name == "XLSX" ? "b.xlsx" : "b.ods") + std::string("\0.", 2) + (name == "XLSX" ? "xlsx" : "ods");
    auto r = improve(path);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{
                                     "Impossibile analizzare il file Excel: " + path,
                                     "File " + name + " non valido: archivio ZIP non leggibile: No such file or directory (os error 2)",
                                     "archivio ZIP non leggibile: No such file or directory (os error 2)"}))
        << name;
  }
}
