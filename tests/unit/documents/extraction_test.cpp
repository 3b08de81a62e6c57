// read_file and the attachment extractor behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "doc_fixtures.hpp"
#include "documents/extraction.hpp"
#include "documents/file_access.hpp"

using namespace corvane::documents;
using corvane::testing::TempDir;

namespace {
// Turns a read into one comparable string: "(ok)" on success, otherwise the whole message with its
// outer "Errore lettura file: " context. A table of cases can then check refusals and successes
// the same way.
std::string answer_error(const std::string& path) {
  auto r = read_file(path);
  return r ? std::string("(ok)") : r.error().message();
}
}  // namespace

// Each case is refused before any reader parses the file. A ".." anywhere is refused, even inside
// a file name. A missing path, or one that runs through a regular file as if it were a directory,
// reads as not found. "report.DOCX" and "notes.Docx" are refused with the extension echoed as
// written, while a later case reads "crlf.TXT". A bare name and ".txt" both report an empty
// extension.
TEST(ReadFile, PathChecksAndNames) {
  TempDir d;
  // The name holds ".." without any "/" around it, yet it is still refused as traversal.
  d.write("a..b.txt", "x");
  d.write("report.DOCX", "x");
  d.write("notes.Docx", "x");
  d.write("README", "x");
  d.write(".txt", "x");
  struct Case {
    std::string path, error;
  } cases[] = {
      {d.path("a..b.txt"), "Path non valido: directory traversal non permesso"},
      {d.path("ab.txt"), "File non trovato: " + d.path("ab.txt")},
      {d.path("README/x.txt"), "File non trovato: " + d.path("README/x.txt")},  // ENOTDIR
      {d.path("notes.Docx"), "Errore lettura file: Formato file non supportato: Docx"},
      {d.path("report.DOCX"), "Errore lettura file: Formato file non supportato: DOCX"},
      {d.path("README"), "Errore lettura file: Formato file non supportato: "},
      {d.path(".txt"), "Errore lettura file: Formato file non supportato: "},
      {std::string("/tmp/x\0y.txt", 12), std::string("File non trovato: /tmp/x\0y.txt", 30)},
  };
  // Streaming the path names the failing row; the NUL case prints its full twelve bytes.
  for (const auto& c : cases) EXPECT_EQ(answer_error(c.path), c.error) << c.path;
}

// Text formats come back as a two-element Json array: the file name as given, then the contents
// unchanged, with CR LF kept.
TEST(ReadFile, TextFilesComeBackByteForByte) {
  TempDir d;
  d.write("crlf.TXT", "x\r\ny");
  d.write("dati.csv", "a;b\n1;2\n");
  d.write("bad.md", "ok \xff\xfe");
  // A directory whose name carries a text extension, so the check reaches the OS read.
  mkdir(d.path("dir.txt").c_str(), 0700);

  auto r = read_file(d.path("crlf.TXT"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (corvane::json::Json::array({"crlf.TXT", "x\r\ny"})));
  // With the slash the call fails. Without it, the same file reads as usual.
  auto csv = read_file(d.path("dati.csv") + "/");
  // A trailing slash on a file fails in the OS, but the name is still the component.
  EXPECT_FALSE(csv);
  auto csv2 = read_file(d.path("dati.csv"));
  ASSERT_TRUE(csv2);
  EXPECT_EQ((*csv2)[1], "a;b\n1;2\n");

  // The .md file holds bytes that are not valid UTF-8. It fails, and only the outer prefix is
  // pinned, so the rest of the message is free to change.
  auto bad = read_file(d.path("bad.md"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Errore lettura file: ")) << bad.error().message();
  // For a text path, the OS error text is passed through as it is, "(os error 21)" included.
  EXPECT_EQ(answer_error(d.path("dir.txt")), "Errore lettura file: Is a directory (os error 21)");
  // Named pipes without a writer: refused at once as no regular file, never a hang.
  for (const char* name : {"pipe.txt", "pipe.pdf", "pipe.xlsx", "pipe.xls", "pipe.ods"}) {
    // No writer ever opens these FIFOs. An answer here means the reader refused the file type
    // without opening it for reading and blocking.
    ASSERT_EQ(mkfifo(d.path(name).c_str(), 0600), 0);
    EXPECT_EQ(answer_error(d.path(name)),
              "Errore lettura file: Impossibile leggere file: " + d.path(name) + " (non è un file regolare)");
  }
  mkdir(d.path("dir.ods").c_str(), 0700);
  // The ODS reader wraps the same OS error in its own "File ODS non valido" context, unlike the
  // text path above.
  EXPECT_EQ(answer_error(d.path("dir.ods")), "Errore lettura file: File ODS non valido: Is a directory (os error 21)");
}

// Two pages "A" and "B" give "A\nB\n": every page, the last one included, ends with a newline.
// Element 0 keeps the name's case.
TEST(ReadFile, PdfPagesEachEndWithALineBreak) {
  TempDir d;
  d.write("two.PDF", corvane::testing::pdf_bytes({"A", "B"}));
  auto r = read_file(d.path("two.PDF"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)[0], "two.PDF");
  EXPECT_EQ((*r)[1], "A\nB\n");

  // Pages without text: the installed pdftotext finds nothing either.
  d.write("scan.pdf", corvane::testing::pdf_bytes({"", ""}));
  // Pages with no text give a fixed message, not an empty success.
  EXPECT_EQ(answer_error(d.path("scan.pdf")),
            "Errore lettura file: Impossibile estrarre testo dal PDF. Il file potrebbe contenere solo immagini o testo protetto.");

  // A valid header over a broken body still fails. Its reason must differ from the no-text
  // message, so a damaged file is never reported as a scan.
  d.write("damaged.pdf", "%PDF-1.4\nthis is not a pdf body");
  auto bad = read_file(d.path("damaged.pdf"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Errore lettura file: ")) << bad.error().message();
  EXPECT_NE(bad.error().message(),
            "Errore lettura file: Impossibile estrarre testo dal PDF. Il file potrebbe contenere solo immagini o testo protetto.");
}

// Parentheses and backslashes delimit and escape strings inside a PDF. These pages must still come
// back as the characters written, one page per line.
TEST(ReadFile, PdfTextWithTheStringDelimiters) {
  // Unbalanced parentheses and backslashes (a Windows path, "\n" that is no line break).
  const std::vector<std::string> pages = {"prezzo (iva esclusa", "fine) del testo", "C:\\dati\\nuovo\\tabella",
                                          "(a) \\(b\\) \\\\"};
  TempDir d;
  d.write("delim.pdf", corvane::testing::pdf_bytes(pages));
  auto r = read_file(d.path("delim.pdf"));
  ASSERT_TRUE(r) << r.error().message();
  std::string expected;
  // Expected text: each page verbatim followed by "\n".
  for (const auto& p : pages) expected += p + "\n";
  EXPECT_EQ((*r)[1], expected);
}

// A workbook becomes one block per sheet: a "=== Foglio: name ===" header, one line per row with
// tabs between cells, and a blank line closing the sheet.
TEST(ReadFile, SheetsAsTabSeparatedBlocks) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.shared_strings = "<si><t>x</t></si>";
  book.sheets.push_back({"Dati", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c><c r="C1" t="s"><v>0</v></c></row>
                                    <row r="2"><c r="A2" t="b"><v>1</v></c><c r="C2"><v>3.0</v></c></row>)"});
  book.sheets.push_back({"Vuoto", ""});
  corvane::testing::write_xlsx(d.path("b.xlsx"), book);
  auto r = read_file(d.path("b.xlsx"));
  ASSERT_TRUE(r) << r.error().message();
  // Row 1 is 1, 2.5 and shared string 0 ("x"). In row 2, A2 is the flag "true", B2 is absent and
  // stays an empty field, and 3.0 prints as "3". "Vuoto" still gets its header and blank line.
  EXPECT_EQ((*r)[1], "=== Foglio: Dati ===\n1\t2.5\tx\ntrue\t\t3\n\n=== Foglio: Vuoto ===\n\n");

  corvane::testing::XlsxBook empty;
  empty.sheets.push_back({"Solo", ""});
  corvane::testing::write_xlsx(d.path("empty.xlsx"), empty);
  auto e = read_file(d.path("empty.xlsx"));
  // A workbook whose sheets are all empty still succeeds. The "vuoto" error needs every sheet to
  // fail, or no sheet at all.
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)[1], "=== Foglio: Solo ===\n\n");

  // Every sheet unreadable (here: a broken index into the shared strings), or none at all.
  corvane::testing::XlsxBook broken;
  // Index 7 points past an empty shared-string table. The only sheet fails, so the whole file
  // reads as empty.
  broken.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("broken.xlsx"), broken);
  EXPECT_EQ(answer_error(d.path("broken.xlsx")), "Errore lettura file: Il file è vuoto");
  corvane::testing::write_ods(d.path("nosheets.ods"), {});
  EXPECT_EQ(answer_error(d.path("nosheets.ods")), "Errore lettura file: Il file è vuoto");

  // The bytes start like a zip signature, but the .xls reader still rejects them under its own
  // prefix.
  d.write("fake.xls", "PK not really");
  EXPECT_TRUE(answer_error(d.path("fake.xls")).starts_with("Errore lettura file: File XLS non valido: "));
}

// Another office document behind a workbook's extension: it is no workbook, and the
// answer says so with the reader's cause (not "Il file è vuoto").
TEST(ReadFile, ZipsThatAreNoWorkbookSaySo) {
  // A zip that opens but is no workbook must give the reader's reason: either the part it looked
  // for and did not find, or the part it found and why that part is no spreadsheet.
  TempDir d;
  const corvane::testing::Entries docx = {
      {"[Content_Types].xml", R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml", R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Ciao</w:t></w:r></w:p></w:body></w:document>)"}};
  const corvane::testing::Entries odt = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml", R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text><text:p>Ciao</text:p></office:text></office:body></office:document-content>)"}};
  // An archive with one unrelated entry lacks the part each workbook format looks for.
  const corvane::testing::Entries other = {{"nota.txt", "Ciao"}};
  struct Case {
    std::string name;
    corvane::testing::Entries entries;
    std::string error;
  } cases[] = {
      {"lettera.xlsx", docx, "File XLSX non valido: non è una cartella di lavoro (word/document.xml non descrive un foglio di calcolo)"},
      {"lettera.ods", odt, "File ODS non valido: non è una cartella di lavoro (content.xml non descrive un foglio di calcolo)"},
      {"testo.xlsx", odt, "File XLSX non valido: non è una cartella di lavoro (manca la parte xl/workbook.xml)"},
      {"lettera-docx.ods", docx, "File ODS non valido: non è una cartella di lavoro (manca la parte content.xml)"},
      {"archivio.xlsx", other, "File XLSX non valido: non è una cartella di lavoro (manca la parte xl/workbook.xml)"},
      {"archivio.ods", other, "File ODS non valido: non è una cartella di lavoro (manca la parte content.xml)"},
  };
  for (const auto& c : cases) {
    corvane::testing::write_zip(d.path(c.name), c.entries);
    // Every expected text is the reader's own message under the common read prefix.
    EXPECT_EQ(answer_error(d.path(c.name)), "Errore lettura file: " + c.error) << c.name;
  }
}
