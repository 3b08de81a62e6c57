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
  for (auto& v : values) r.rows.push_back(v.is_discarded() ? Json::object() : Json{{name, v}});
  return r;
}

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
  EXPECT_EQ(column_profile(five),
            "a int: 1 valori, min 1.000, max 1.000, media 1.000; b int: 1 valori, min 2.000, max 2.000, media 2.000; "
            "c int: 1 valori, min 3.000, max 3.000, media 3.000");
  const std::string report = query_report(five);
  EXPECT_NE(report.find("| a | b | c | d | e |"), std::string::npos);
  EXPECT_NE(report.find("\"e\": 5"), std::string::npos);
}

TEST(SqlReports, QueryReportAndSortedJsonBlock) {
  QueryResult r;
  r.columns = {{"zeta", "int"}, {"alfa", "varchar"}};
  r.rows.push_back(Json{{"zeta", 1}, {"alfa", "x"}});
  EXPECT_EQ(query_report(r),
            "📊 Risultato query\n- righe: 1\n- colonne: 2\n- colonne principali: zeta int: 1 valori, min 1.000, max "
            "1.000, media 1.000; alfa varchar: esempi x\n\n\n**Anteprima dati**\n| zeta | alfa |\n| --- | --- |\n| 1 | x "
            "|\n\n\n**JSON completo**\n```json\n{\n  \"columns\": [\n    {\n      \"data_type\": \"int\",\n      "
            "\"name\": \"zeta\"\n    },\n    {\n      \"data_type\": \"varchar\",\n      \"name\": \"alfa\"\n    }\n  "
            "],\n  \"rows\": [\n    {\n      \"alfa\": \"x\",\n      \"zeta\": 1\n    }\n  ]\n}\n```\n");

  QueryResult none;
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
  const std::string list = list_tables_report(tables);
  EXPECT_EQ(list.rfind("📋 Tabelle disponibili\n- elementi totali: 3\n- tabelle: 1\n- viste: 1\n\n**Dettaglio**\n| "
                       "Schema | Table | Type |\n",
                       0),
            0u);

  QueryResult cols;
  cols.columns = {{"Column", "nvarchar"}, {"Type", "nvarchar"}, {"Nullable", "varchar"}};
  const char* nullability[] = {"YES", "NO", "yes", nullptr, "NO", "NO", "NO", "NO"};
  for (int i = 0; i < 8; ++i) {
    Json row{{"Column", "c" + std::to_string(i)}, {"Type", "int"}};
    if (nullability[i]) row["Nullable"] = nullability[i];
    cols.rows.push_back(row);
  }
  cols.rows[4]["Type"] = 7;
  const std::string desc = describe_table_report("dbo", "O'Brien", cols);
  EXPECT_EQ(desc.rfind("🔍 Struttura tabella dbo.O'Brien\n- colonne totali: 8\n- anteprima: c0 int (NULL); c1 int (NOT "
                       "NULL); c2 int (NULL); c3 int (sconosciuto); c4 ? (NOT NULL)\n\n**Dettaglio**\n",
                       0),
            0u);
  EXPECT_EQ(describe_table_report("dbo", "nessuna", QueryResult{}).rfind(
                "🔍 Struttura tabella dbo.nessuna\n- colonne totali: 0\n- anteprima: nessuna colonna trovata\n\n\n**JSON", 0),
            0u);
}

}  // namespace
