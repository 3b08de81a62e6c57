// document_summarize: loaders, scoring, the report and its failures.
#include <gtest/gtest.h>

#include "doc_fixtures.hpp"
#include "documents/document_tools.hpp"
#include "documents/summary.hpp"

using namespace corvane::documents;
using corvane::json::Json;
using corvane::testing::TempDir;

namespace {
const char* kCats = "Il gatto dorme. Il cane abbaia. Il gatto mangia e il gatto dorme.";

// Returns what follows the Riassunto heading and its line feed, 14 bytes skipped in all, or an
// empty string when the report has no such heading. In that part each chosen sentence sits on its
// own line.
std::string summary_part(const std::string& report) {
  auto at = report.find("**Riassunto**\n");
  return at == std::string::npos ? "" : report.substr(at + 14);
}
}  // namespace

// The 13 words split 3 + 3 + 7 over three sentences, so the average 13 / 3 = 4.33 prints as 4.3.
// With two picks the middle sentence drops out and the other two keep their document order. Each
// sentence but the last is followed by a space and a line feed, and with three picks all sentences
// come back.
TEST(Summary, WorkedExample) {
  TempDir d;
  std::string p = d.write("gatti.txt", kCats);
  auto r = document_summarize(Json{{"path", p}, {"max_sentences", 2}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "📝 Riassunto documento\n- parole totali: 13\n- frasi stimate: 3\n- lunghezza media frase: 4.3 parole\n\n"
            "**Riassunto**\nIl gatto dorme. \nIl gatto mangia e il gatto dorme.");
  auto all = document_summarize(Json{{"path", p}, {"max_sentences", 3}});
  ASSERT_TRUE(all);
  EXPECT_EQ(summary_part(*all), "Il gatto dorme. \nIl cane abbaia. \nIl gatto mangia e il gatto dorme.");
}

TEST(Summary, MaxSentencesIsClampedOrDefaults) {
  TempDir d;
  std::string text;
  // Twelve sentences, each with a word of its own (a letter plus one to twelve x's), so there are
  // always more sentences than any accepted limit can pick.
  for (int i = 0; i < 12; ++i) text += "Frase numero " + std::string(1, char('a' + i)) + std::string(i + 1, 'x') + ". ";
  std::string p = d.write("lunga.md", text);
  auto parsed = [](const char* json) { return corvane::json::parse(json)->root; };
  // Only integers are taken: 0 and -3 rise to 1, 25 falls to 10, and 7 stays. Absent, null,
  // floating (3.0, 1e2), string and past-int64 values all fall back to 5.
  struct Case {
    Json max;
    std::size_t sentences;
  } cases[] = {{Json(), 5},           {Json(0), 1},          {Json(-3), 1},          {Json(25), 10},
               {Json(3.0), 5},        {Json("3"), 5},        {parsed("null"), 5},    {Json(7), 7},
               {parsed("1e2"), 5},    {parsed("9223372036854775808"), 5}};
  for (const auto& c : cases) {
    Json params{{"path", p}};
    // The key is left out when a null value expects the default of 5, so the first case and the
    // parsed null case both test an absent key. Every other case sends its value.
    if (!c.max.is_null() || c.sentences != 5) params["max_sentences"] = c.max;
    auto r = document_summarize(params);
    ASSERT_TRUE(r) << r.error().message();
    std::string s = summary_part(*r);
    // Chosen sentences are joined by line feeds, so the count of line feeds plus one is the number
    // of sentences picked.
    EXPECT_EQ(std::size_t(std::count(s.begin(), s.end(), '\n')) + 1, c.sentences) << corvane::json::dump(c.max);
  }
}

// With one sentence asked, each case shows which sentence scores highest. With two asked among
// three equal scores, the first two come back.
TEST(Summary, ScoringTiesAndByteLengths) {
  TempDir d;
  struct Case {
    const char* text;
    int max;
    const char* summary;
  } cases[] = {
      {"Gatto nero. Cane bianco. Topo grigio.", 1, "Gatto nero."},              // equal scores: the earlier
      {"Gatto nero. Cane bianco. Topo grigio.", 2, "Gatto nero. \nCane bianco."},
      {"Su di per. Più né. Casa.", 1, "Più né."},                               // più, né count; su, di, per do not
      {"Il il il. La casa.", 1, "La casa."},                                    // stop words add nothing
  };
  for (const auto& c : cases) {
    // Each case writes t.txt over the previous case's file in the same folder.
    std::string p = d.write("t.txt", c.text);
    auto r = document_summarize(Json{{"path", p}, {"max_sentences", c.max}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(summary_part(*r), c.summary) << c.text;
  }
}

TEST(Summary, LoadersForDocxSheetsAndPdf) {
  TempDir d;
  corvane::testing::write_zip(
      d.path("a.docx"),
      {{"word/document.xml",
        "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>Tom &amp; Jer</w:t></w:r><w:r><w:t>ry</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Fine.</w:t></w:r></w:p></w:body></w:document>"}});
  // Each XML tag becomes one space and &amp; is kept as written: four tags lie between Jer and ry,
  // and six between ry and Fine.
  auto docx = corvane::documents::extract_text_from_docx(d.path("a.docx"));
  ASSERT_TRUE(docx) << docx.error().message();
  EXPECT_EQ(*docx, "Tom &amp; Jer    ry      Fine.");  // runs split where the XML splits them

  corvane::testing::XlsxBook book;
  // A1 holds the number 2.5, printed with four decimals, and B1 is a boolean cell whose 0 prints
  // as false. The cells of a row are tab-separated after the sheet heading.
  book.sheets.push_back({"S", R"(<row r="1"><c r="A1"><v>2.5</v></c><c r="B1" t="b"><v>0</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("n.xlsx"), book);
  auto sheet = document_summarize(Json{{"path", d.path("n.xlsx")}});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(summary_part(*sheet), "=== Foglio: S === 2.5000\tfalse");

  // Each page's text ends up as its own sentence of the summary.
  d.write("p.pdf", corvane::testing::pdf_bytes({"Prima pagina.", "Seconda pagina."}));
  auto pdf = document_summarize(Json{{"path", d.path("p.pdf")}});
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_EQ(summary_part(*pdf), "Prima pagina. \nSeconda pagina.");

  // Paths are used as given, two dots included.
  std::string sub = d.path("sub");
  std::filesystem::create_directory(sub);
  d.write("x.txt", "Ciao mondo.");
  // The path climbs out of sub with two dots and must still reach x.txt in the folder above.
  auto dots = document_summarize(Json{{"path", sub + "/../x.txt"}});
  ASSERT_TRUE(dots) << dots.error().message();
}

// Read failures carry two messages, the outer naming the path and the inner the cause, while a
// text with nothing to analyse gives a single message without the path. The ZIP lacking
// word/document.xml and the lone lead byte with no continuation have only their outer message and
// chain length checked.
TEST(Summary, Failures) {
  TempDir d;
  d.write("report.doc", "x");
  d.write("blank.txt", " \n\t\n");
  d.write("scan.pdf", corvane::testing::pdf_bytes({""}));
  corvane::testing::write_zip(d.path("nodoc.docx"), {{"word/other.xml", "<a/>"}});
  d.write("bad.txt", "\xc3");
  struct Case {
    std::string path;
    std::vector<std::string> chain;
  } cases[] = {
      {d.path("missing.txt"),
       {"Impossibile leggere il documento: " + d.path("missing.txt"), "File non trovato: " + d.path("missing.txt")}},
      {d.path("report.doc"),
       {"Impossibile leggere il documento: " + d.path("report.doc"), "Formato file non supportato per riassunto: doc"}},
      {d.path("blank.txt"), {"Il documento non contiene testo analizzabile"}},
      {d.path("scan.pdf"), {"Il documento non contiene testo analizzabile"}},
  };
  for (const auto& c : cases) {
    auto r = document_summarize(Json{{"path", c.path}});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().chain(), c.chain) << c.path;
  }
  for (const char* name : {"nodoc.docx", "bad.txt"}) {
    auto r = document_summarize(Json{{"path", d.path(name)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Impossibile leggere il documento: " + d.path(name));
    EXPECT_EQ(r.error().chain().size(), 2u);
  }
  // Without a path key the top message names the missing parameter.
  auto missing = document_summarize(Json{{"max_sentences", 2}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Parametro 'path' mancante");
}

// A tag runs from a < to the next > and becomes one space, so <<b> is a single tag. Meanwhile <>
// is left alone, an unclosed < stays, and a lone > is ordinary text.
TEST(Summary, TagReplacement) {
  std::pair<const char*, const char*> cases[] = {
      {"<a>x</a>", " x "}, {"a<>b", "a<>b"}, {"<<b>c", " c"}, {"x<open", "x<open"}, {"1 > 0 <i>y", "1 > 0  y"}};
  for (auto& [in, out] : cases) EXPECT_EQ(corvane::documents::replace_tags_with_spaces(in), out) << in;
}
