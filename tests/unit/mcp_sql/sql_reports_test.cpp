/*
 * Tests the text reports built from a QueryResult. column_profile summarises columns by type, and
 * query_report stacks figures, a Markdown preview and a JSON block. list_tables_report and
 * describe_table_report count and preview listing rows, and cut_text describes a result stopped at
 * a row or byte bound. The last test checks that row_bytes estimates each row at no less than the
 * bytes json_block writes for it and at most twice that.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp_sql/sql_tools.hpp"

using corvane::json::Json;
using corvane::mcp_sql::QueryResult;
using namespace corvane::mcp_sql;

namespace {

QueryResult one_column(const char* name, const char* type, std::vector<Json> values) {
  QueryResult r;
  r.columns = {{name, type}};
  // A discarded value stands for a row lacking the column altogether, so it becomes an empty
  // object instead of a row holding null.
  for (auto& v : values) r.rows.push_back(v.is_discarded() ? Json::object() : Json{{name, v}});
  return r;
}

// Worked numbers from the cases. Decimal 1, 2 and "3.5" give a mean of 6.5 / 3 = 2.167, with the
// null not counted. Text counts as a number only when all of it parses, so " 1", "1e", "abc" and
// "inf" do not. With no number, up to three distinct non-empty values are shown, trimmed. Bits
// count trues and falses.
TEST(SqlReports, ColumnProfile) {
  const Json gone(Json::value_t::discarded);  // a row without the column
  struct Case {
    QueryResult result;
    std::string expected;
  } cases[] = {
      {QueryResult{}, "nessun dato disponibile"},
      {one_column("d", "decimal", {1, 2, "3.5", nullptr}), "d decimal: 3 valori, min 1.000, max 3.500, media 2.167"},
      {one_column("m", "money", {5}), "m money: 1 valori, min 5.000, max 5.000, media 5.000"},
      {one_column("d", "decimal", {"abc", " 1", "1e", nullptr}), "d decimal: esempi abc, 1, 1e"},
      {one_column("f", "float", {"-3", "1e3", ".5", "inf"}), "f float: 3 valori, min -3.000, max 1000.000, media 332.500"},
      {one_column("b", "bit", {true, true, false, nullptr}), "b bit: 2 veri, 1 falsi"},
      {one_column("b", "bit", {nullptr, gone}), "b bit: solo valori null"},
      {one_column("s", "varchar", {"a", "a", "", nullptr, "b", "c", "d"}), "s varchar: esempi a, b, c"},
      {one_column("i", "int", {}), "i int: solo valori null"},
  };
  for (const auto& c : cases) EXPECT_EQ(column_profile(c.result), c.expected);

  QueryResult five;
  for (const char* n : {"a", "b", "c", "d", "e"}) five.columns.push_back({n, "int"});
  five.rows.push_back(Json{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
  // Only the first three of the five columns are profiled, joined by "; ".
  EXPECT_EQ(column_profile(five),
            "a int: 1 valori, min 1.000, max 1.000, media 1.000; b int: 1 valori, min 2.000, max 2.000, media 2.000; "
            "c int: 1 valori, min 3.000, max 3.000, media 3.000");
  // The preview table and JSON block still carry all five columns.
  const std::string report = query_report(five);
  EXPECT_NE(report.find("| a | b | c | d | e |"), std::string::npos);
  EXPECT_NE(report.find("\"e\": 5"), std::string::npos);
}

TEST(SqlReports, QueryReportAndSortedJsonBlock) {
  QueryResult r;
  r.columns = {{"zeta", "int"}, {"alfa", "varchar"}};
  r.rows.push_back(Json{{"zeta", 1}, {"alfa", "x"}});
  // The JSON block is pretty-printed with two-space indents and keys in sorted order (alfa before
  // zeta, data_type before name). The figures and preview keep the result's column order.
  EXPECT_EQ(query_report(r),
            "📊 Risultato query\n- righe: 1\n- colonne: 2\n- colonne principali: zeta int: 1 valori, min 1.000, max "
            "1.000, media 1.000; alfa varchar: esempi x\n\n\n**Anteprima dati**\n| zeta | alfa |\n| --- | --- |\n| 1 | x "
            "|\n\n\n**JSON completo**\n```json\n{\n  \"columns\": [\n    {\n      \"data_type\": \"int\",\n      "
            "\"name\": \"zeta\"\n    },\n    {\n      \"data_type\": \"varchar\",\n      \"name\": \"alfa\"\n    }\n  "
            "],\n  \"rows\": [\n    {\n      \"alfa\": \"x\",\n      \"zeta\": 1\n    }\n  ]\n}\n```\n");

  QueryResult none;
  // With no columns the preview section is left out entirely, and the profile says no data is
  // available.
  EXPECT_EQ(query_report(none),
            "📊 Risultato query\n- righe: 0\n- colonne: 0\n- colonne principali: nessun dato disponibile\n\n\n**JSON "
            "completo**\n```json\n{\n  \"columns\": [],\n  \"rows\": []\n}\n```\n");
}

TEST(SqlReports, ListAndDescribeReports) {
  QueryResult tables;
  tables.columns = {{"Schema", "nvarchar"}, {"Table", "nvarchar"}, {"Type", "varchar"}};
  tables.rows = {Json{{"Schema", "dbo"}, {"Table", "a"}, {"Type", "BASE TABLE"}},
                 Json{{"Schema", "dbo"}, {"Table", "v"}, {"Type", "view"}},
                 Json{{"Schema", "dbo"}, {"Table", "x"}, {"Type", nullptr}}};
  // Three elements count as one table and one view. The type test ignores case, so "view" counts,
  // and a null Type counts as neither.
  const std::string list = list_tables_report(tables);
  EXPECT_EQ(list.rfind("📋 Tabelle disponibili\n- elementi totali: 3\n- tabelle: 1\n- viste: 1\n\n**Dettaglio**\n| "
                       "Schema | Table | Type |\n",
                       0),
            0u);

  QueryResult cols;
  cols.columns = {{"Column", "nvarchar"}, {"Type", "nvarchar"}, {"Nullable", "varchar"}};
  // Nullable YES in any case reads as NULL, NO as NOT NULL, and a missing key as sconosciuto. Only
  // the first five of the eight columns reach the preview.
  const char* nullability[] = {"YES", "NO", "yes", nullptr, "NO", "NO", "NO", "NO"};
  for (int i = 0; i < 8; ++i) {
    Json row{{"Column", "c" + std::to_string(i)}, {"Type", "int"}};
    if (nullability[i]) row["Nullable"] = nullability[i];
    cols.rows.push_back(row);
  }
  // A non-string Type shows as ? in the preview.
  cols.rows[4]["Type"] = 7;
  const std::string desc = describe_table_report("dbo", "O'Brien", cols);
  EXPECT_EQ(desc.rfind("🔍 Struttura tabella dbo.O'Brien\n- colonne totali: 8\n- anteprima: c0 int (NULL); c1 int (NOT "
                       "NULL); c2 int (NULL); c3 int (sconosciuto); c4 ? (NOT NULL)\n\n**Dettaglio**\n",
                       0),
            0u);
  // With no columns, the preview says none were found and the report goes straight to the JSON
  // block, with no detail table.
  EXPECT_EQ(describe_table_report("dbo", "nessuna", QueryResult{}).rfind(
                "🔍 Struttura tabella dbo.nessuna\n- colonne totali: 0\n- anteprima: nessuna colonna trovata\n\n\n**JSON", 0),
            0u);
}

// A result cut at a bound says so among the figures, where the tool's own bound never
// cuts it, and its JSON block is the rows held.
TEST(SqlReports, CutResultsSayWhere) {
  const char* tail = "le righe successive non sono state lette e la query è stata annullata\n";
  QueryResult r = one_column("n", "int", {1, 2, 3});
  // false marks the row bound as the one hit. The pair holds the row and byte limits, and the
  // reported row is the count of rows held.
  r.cut = ResultCut{false, {3, 1000}};
  // cut_text is the same sentence without its final newline, which the reports add when they list
  // it among the figures.
  EXPECT_EQ(cut_text(r), std::string("risultato troncato alla riga 3 (superato il limite di 3 righe): ") +
                             std::string(tail).substr(0, std::string(tail).size() - 1));
  EXPECT_EQ(query_report(r).rfind("📊 Risultato query\n- righe: 3\n- colonne: 1\n- colonne principali: n int: 3 valori, "
                                  "min 1.000, max 3.000, media 2.000\n- risultato troncato alla riga 3 (superato il "
                                  "limite di 3 righe): " + std::string(tail) + "\n\n**Anteprima dati**\n",
                                  0),
            0u);
  const std::string report = query_report(r);
  // The JSON block lies between the 8 characters of the opening fence line and the 5 of the
  // closing newline, fence and newline.
  const std::size_t json_at = report.find("```json\n") + 8;
  auto block = corvane::json::parse(report.substr(json_at, report.size() - json_at - 5));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->root["rows"], Json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
  // Only columns and rows are in the block, so the cut never shows up in the JSON.
  EXPECT_EQ(block->root.size(), 2u);

  QueryResult tables = one_column("Type", "varchar", {"VIEW"});
  // true marks the byte bound as the one hit. 2 << 20 is 2 MiB, which is how the limit is
  // reported, while the row limit of 100000 goes unmentioned.
  tables.cut = ResultCut{true, {100000, std::size_t{2} << 20}};
  EXPECT_EQ(list_tables_report(tables).rfind("📋 Tabelle disponibili\n- elementi totali: 1\n- tabelle: 0\n- viste: 1\n"
                                             "- risultato troncato alla riga 1 (superato il limite di 2 MiB): " +
                                                 std::string(tail) + "\n**Dettaglio**\n",
                                             0),
            0u);
  QueryResult cols = one_column("Column", "nvarchar", {"id"});
  cols.cut = tables.cut;
  EXPECT_EQ(describe_table_report("dbo", "t", cols).rfind(
                "🔍 Struttura tabella dbo.t\n- colonne totali: 1\n- anteprima: id ? (sconosciuto)\n- risultato troncato "
                "alla riga 1 (superato il limite di 2 MiB): " + std::string(tail) + "\n**Dettaglio**\n",
                0),
            0u);
  // A whole result says nothing of the kind.
  EXPECT_EQ(cut_text(one_column("n", "int", {1})), std::nullopt);
  // Without a cut, the report holds no truncation line at all.
  EXPECT_EQ(query_report(one_column("n", "int", {1})).find("troncato"), std::string::npos);
}

// The estimate of a row never falls below what the JSON block writes for it, so the
// tools' bound holds all the text they can show.
TEST(SqlReports, RowBytesCoverThePrettyRow) {
  QueryResult r;
  r.columns = {{"a", "int"}, {"testo", "nvarchar"}, {"f", "float"}, {"b", "bit"}, {"z", "null"}};
  for (int i = 0; i < 50; ++i) {
    // The values are chosen to print wide: multiples of 1234567890123, strings of up to 343
    // characters, booleans and nulls. At i = 0, f is 1e-300 rather than 0.
    r.rows.push_back(Json{{"a", 1234567890123 * i}, {"testo", std::string(std::size_t(i) * 7, 'x')},
                          {"f", 0.1 * i + 1e-300}, {"b", i % 2 == 0}, {"z", nullptr}});
  }
  std::size_t estimate = 0;
  for (const auto& row : r.rows) estimate += row_bytes(row);
  QueryResult none;
  none.columns = r.columns;
  // The rows' share is found by subtracting the block for the same columns with no rows, so the
  // fixed wrapper text is not counted.
  const std::size_t block = json_block(r).size() - json_block(none).size();
  EXPECT_GE(estimate, block);
  // The estimate may not exceed twice the real size.
  EXPECT_LE(estimate, 2 * block);
}

}  // namespace
