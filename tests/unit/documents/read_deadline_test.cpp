// The time limit of a document read: every reader stops at it with the limit's own
// error, whichever tool or command reads, and never skips a page or sheet for it.
#include <gtest/gtest.h>

#include "doc_fixtures.hpp"
#include "documents/document_tools.hpp"
#include "documents/extraction.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"

using namespace corvane::documents;
using corvane::Result;
using corvane::json::Json;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

namespace {

bool is_time_limit(const std::string& message) {
  return message.starts_with("Lettura del documento interrotta: ancora in corso dopo ") &&
         message.ends_with(" (limite di tempo superato)");
}

// The error text of a tool call, or "(ok)".
std::string tool_error(Result<std::string> (*tool)(const Json&), const std::string& path) {
  auto r = tool(Json{{"path", path}});
  return r ? std::string("(ok)") : r.error().message();
}

}  // namespace

TEST(ReadDeadline, EveryReaderStopsAtTheLimit) {
  TempDir d;
  corvane::testing::XlsxBook book;
  book.sheets.push_back({"Dati", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"});
  book.sheets.push_back({"Altro", R"(<row r="1"><c r="A1"><v>2</v></c></row>)"});
  corvane::testing::write_xlsx(d.path("b.xlsx"), book);
  corvane::testing::write_ods(d.path("b.ods"), {R"(<table:table table:name="Dati"><table:table-row>
      <table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)"});
  corvane::testing::write_xls(d.path("b.xls"), "wb = xlwt.Workbook()\nws = wb.add_sheet('Dati')\nws.write(0, 0, 1)\n"
                                               "wb.save(out)\n");
  corvane::testing::write_zip(d.path("b.docx"), {{"word/document.xml", "<w:body><w:p>Una frase.</w:p></w:body>"}});
  d.write("b.pdf", corvane::testing::pdf_bytes({"Una pagina."}));

  // Each file reads in time without a limit of its own.
  for (const char* name : {"b.xlsx", "b.ods", "b.xls", "b.pdf"}) EXPECT_TRUE(read_file(d.path(name))) << name;
  EXPECT_EQ(tool_error(document_summarize, d.path("b.docx")), "(ok)");

  ReadDeadline passed(0ms);  // the reads below open their own, which end no later
  EXPECT_EQ(read_time_left(), 0ms);
  for (const char* name : {"b.xlsx", "b.ods", "b.xls", "b.pdf"}) {
    auto r = read_file(d.path(name));
    ASSERT_FALSE(r) << name;
    const std::string prefix = "Errore lettura file: ";
    EXPECT_TRUE(r.error().message().starts_with(prefix) && is_time_limit(r.error().message().substr(prefix.size())))
        << name << ": " << r.error().message();
  }
  // The tools report the limit itself, not their outer message.
  for (const char* name : {"b.xlsx", "b.ods", "b.xls", "b.pdf", "b.docx"})
    EXPECT_TRUE(is_time_limit(tool_error(document_summarize, d.path(name)))) << name;
  for (const char* name : {"b.xlsx", "b.ods", "b.xls"})
    EXPECT_TRUE(is_time_limit(tool_error(excel_improve, d.path(name)))) << name;
  EXPECT_TRUE(is_time_limit(tool_error(word_improve, d.path("b.docx"))));
}

TEST(ReadDeadline, OnlyWhileAReadIsOpen) {
  EXPECT_EQ(read_time_left(), std::nullopt);
  EXPECT_TRUE(check_read_deadline());
  {
    ReadDeadline outer(0ms);
    auto late = check_read_deadline();
    ASSERT_FALSE(late);
    EXPECT_TRUE(is_document_too_large(late.error()));  // stops the whole document
    {
      ReadDeadline inner(1h);
      EXPECT_FALSE(check_read_deadline());
    }
    EXPECT_FALSE(check_read_deadline());
  }
  EXPECT_TRUE(check_read_deadline());
  ReadDeadline open(1h);
  EXPECT_GT(read_time_left(), 59min);
  EXPECT_TRUE(check_read_deadline());
}

TEST(ReadDeadline, APdfThatKeepsTheLibraryBusyIsStopped) {
  // Four levels of forms, each drawing the one below a hundred times: 10^8 words.
  TempDir d;
  d.write("forme.pdf", corvane::testing::nested_forms_pdf(4, 100));
  {
    ReadDeadline limit(1s);
    auto r = read_file(d.path("forme.pdf"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Errore lettura file: Lettura del documento interrotta: ancora in corso dopo 1 secondo (limite di tempo "
              "superato)");
  }
  // A small one of the same kind reads as usual.
  d.write("poche.pdf", corvane::testing::nested_forms_pdf(2, 3));
  auto few = read_file(d.path("poche.pdf"));
  ASSERT_TRUE(few) << few.error().message();
  EXPECT_EQ((*few)[1], "Ciao\n");
}
