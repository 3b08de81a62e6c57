/*
 * Renders a Markdown table for the SQL tools: a header row of column names, a separator, then at
 * most max_rows rows. Each cell comes from value_to_display and truncate_string, and a closing
 * note counts the rows left out.
 */
#include "mcp_sql/result_table.hpp"

#include "support/unicode.hpp"

namespace corvane::mcp_sql {

std::string truncate_string(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  std::string_view t = unicode::trim(flat);
  // Length is counted in characters, not bytes. A 61-character value becomes its first 57
  // characters and "...", 60 in all.
  if (unicode::char_count(t) <= 60) return std::string(t);
  return std::string(unicode::take_chars(t, 57)) + "...";
}

std::string value_to_display(const json::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return json::dump(value);
  if (value.is_string()) return truncate_string(value.get_ref<const std::string&>());
  // Arrays and objects show as their compact JSON text, shortened like strings.
  return truncate_string(json::dump(value));
}

std::optional<std::string> render_result_table(const mcp_sql::QueryResult& result, std::size_t max_rows) {
  if (result.columns.empty()) return std::nullopt;
  std::string out = "| ";
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (i) out += " | ";
    out += result.columns[i].name;
  }
  out += " |\n| ";
  for (std::size_t i = 0; i < result.columns.size(); ++i) out += i ? " | ---" : "---";
  out += " |\n";
  static const json::Json null_value;
  const std::size_t shown = std::min(max_rows, result.rows.size());
  for (std::size_t r = 0; r < shown; ++r) {
    const json::Json& row = result.rows[r];
    out += "| ";
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (i) out += " | ";
      // A row that lacks a column shows "null", the same as a SQL NULL.
      auto it = row.find(result.columns[i].name);
      std::string text = value_to_display(it == row.end() ? null_value : *it);
      std::string cell;
      for (char c : text) {
        // A "|" is escaped so it does not end the cell early.
        if (c == '|') cell += "\\|";
        else if (c == '\n') cell += ' ';
        else cell += c;
      }
      out += unicode::trim(cell);
    }
    out += " |\n";
  }
  // With 120 rows and max_rows 50, this adds a line about the 70 rows not shown.
  if (result.rows.size() > max_rows) {
    out += "_" + std::to_string(result.rows.size() - max_rows) + " righe aggiuntive non mostrate_\n";
  }
  return out;
}

}  // namespace corvane::mcp_sql
