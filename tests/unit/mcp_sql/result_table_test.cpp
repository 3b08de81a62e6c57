/*
 * Tests render_result_table, which turns a QueryResult into a Markdown table of at most the given
 * number of rows, and value_to_display, which gives the text shown for one cell. The numbered
 * helper builds one int column n holding 1 to rows, whose cells the row-limit checks search for.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp_sql/result_table.hpp"

using corvane::json::Json;
using corvane::mcp_sql::QueryResult;
using namespace corvane::mcp_sql;

namespace {

QueryResult numbered(int rows) {
  QueryResult r;
  r.columns = {{"n", "int"}};
  for (int i = 1; i <= rows; ++i) r.rows.push_back(Json{{"n", i}});
  return r;
}

TEST(ResultTable, HeaderSeparatorRowsAndNote) {
  // A result with no columns gives no table at all, while columns without rows still give the
  // header and separator lines; a pipe in a header name is left unescaped.
  EXPECT_FALSE(render_result_table(QueryResult{}, 20).has_value());

  QueryResult empty;
  empty.columns = {{"a|b", "varchar"}, {"c", "int"}};
  EXPECT_EQ(*render_result_table(empty, 20), "| a|b | c |\n| --- | --- |\n");

  std::string t25 = *render_result_table(numbered(25), 20);
  // With 25 rows and a limit of 20, rows 1 to 20 appear and a note counts the 5 left out; at
  // exactly 20 rows no note is written.
  EXPECT_NE(t25.find("| 20 |\n_5 righe aggiuntive non mostrate_\n"), std::string::npos);
  EXPECT_EQ(t25.find("| 21 |"), std::string::npos);
  std::string t20 = *render_result_table(numbered(20), 20);
  EXPECT_EQ(t20.find("righe aggiuntive"), std::string::npos);
  EXPECT_NE(t20.find("| 20 |\n"), std::string::npos);
}

TEST(ResultTable, CellsAreEscapedAndMissingKeysShowNull) {
  QueryResult r;
  r.columns = {{"x", "varchar"}, {"y", "varchar"}, {"x", "varchar"}};
  r.rows.push_back(Json{{"x", " a|b\nc "}});
  // In cells, pipes are escaped, newlines become spaces and ends are trimmed. A column named twice
  // shows the same value twice, and a key missing from the row prints null.
  EXPECT_EQ(*render_result_table(r, 5), "| x | y | x |\n| --- | --- | --- |\n| a\\|b c | null | a\\|b c |\n");
}

TEST(ResultTable, DisplayOfValues) {
  const std::string sixty(60, 'x');
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "è";
  // Text of up to 60 characters stays whole, counted in characters rather than bytes, so 60
  // accented letters pass. Longer text is cut to 57 characters plus three dots. Objects and arrays
  // are dumped compactly and cut the same way: the 70-character array dump becomes the opening
  // bracket and quote, 55 z, then dots. A float 1.0 keeps its decimal.
  const std::pair<Json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {12345678901234567LL, "12345678901234567"},
      {2.5, "2.5"},
      {1.0, "1.0"},
      {Json(sixty), sixty},
      {Json(sixty + "y"), std::string(57, 'x') + "..."},
      {Json(accented), accented},
      {Json("  riga uno\nriga due  "), "riga uno riga due"},
      {Json::parse(R"({"a":[1,2]})"), R"({"a":[1,2]})"},
      {Json::array({std::string(70, 'z')}), "[\"" + std::string(55, 'z') + "..."},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_to_display(value), text) << value.dump();
}

}  // namespace
