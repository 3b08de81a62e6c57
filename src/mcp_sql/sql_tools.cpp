/*
 * Turns the five SQL tool calls into Italian text reports. Each reading tool resolves a connection
 * id, then opens a fresh session for it through the registry. It runs one query on that session
 * and formats the rows; the session is dropped when the tool returns. A report is a block of
 * figures, then a cut notice if the result was cut, then a preview table, then the whole result as
 * pretty JSON. The tools function pairs each body with its parameter definition and binds the body
 * to its own copy of the handles; only sql_connect is marked dangerous.
 */
#include "mcp_sql/sql_tools.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "mcp_sql/result_table.hpp"
#include "mcp_sql/sql_connections.hpp"
#include "mcp_sql/sql_session.hpp"
#include "support/ascii.hpp"
#include "tools/tool_params.hpp"

namespace corvane::mcp_sql {

namespace {

// A whole text in decimal floating-point notation ("-3", "2.5", "1e3"); no blanks, no
// "inf" or "nan".
std::optional<double> decimal_number(std::string_view s) {
  // The scan accepts "1.", ".5" and "-2e-3" but rejects ".", "1e" and "e5". At least one mantissa
  // digit is needed, and an exponent marker needs a digit after its optional sign.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // std::from_chars does not accept a leading plus sign, so the plus is dropped here; a leading
  // minus stays and is parsed.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // A parse that stops short of the end is refused, so the whole text must be the number.
  if (p != body.data() + body.size()) return std::nullopt;
  // Examples: "1e400" has an exponent without a minus, so it becomes +HUGE_VAL. "-1e-400" becomes
  // -0.0. A 400-digit integer with no exponent counts as huge.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow or underflow; keep what the text means.
    bool neg = s[0] == '-';
    bool huge = false;
    std::string lower(s);
    auto e = lower.find_first_of("eE");
    // lower[e + 1] is in range because the scan required at least one exponent digit after the
    // marker.
    if (e != std::string::npos) huge = lower[e + 1] != '-';
    else huge = true;
    v = huge ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
  }
  return v;
}

// Collects up to three distinct, non-empty display texts of the column, in row order; null and
// missing cells are skipped. Example: the values "a", null, "a", "b" give "name varchar: esempi a,
// b". When nothing is left, the line reports only nulls.
std::string examples_entry(const QueryResult& r, const SqlColumnInfo& col) {
  std::vector<std::string> seen;
  for (const auto& row : r.rows) {
    auto it = row.find(col.name);
    if (it == row.end() || it->is_null()) continue;
    std::string text = value_to_display(*it);
    if (text.empty() || std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(std::move(text));
    if (seen.size() == 3) break;
  }
  if (seen.empty()) return fmt::format("{} {}: solo valori null", col.name, col.data_type);
  std::string joined;
  for (std::size_t i = 0; i < seen.size(); ++i) joined += (i ? ", " : "") + seen[i];
  return fmt::format("{} {}: esempi {}", col.name, col.data_type, joined);
}

// Numeric type words, as sql_type_name spells them, get a count, min, max and mean, and "bit" gets
// counts of true and false. Any other word, or a column with no usable value, falls back to the
// examples line.
std::string profile_entry(const QueryResult& r, const SqlColumnInfo& col) {
  const std::string& t = col.data_type;
  if (t == "int" || t == "decimal" || t == "float" || t == "money") {
    std::vector<double> nums;
    for (const auto& row : r.rows) {
      auto it = row.find(col.name);
      if (it == row.end()) continue;
      // Text cells count too, because convert_cell can keep a decimal as text. Such text is read
      // with decimal_number, and text that is not a plain number is left out of the figures.
      if (it->is_number()) nums.push_back(it->get<double>());
      else if (it->is_string()) {
        if (auto d = decimal_number(it->get_ref<const std::string&>())) nums.push_back(*d);
      }
    }
    if (!nums.empty()) {
      // Example: the cells 1, 2.5 and "4" give "3 valori, min 1.000, max 4.000, media 2.500".
      double mn = nums[0], mx = nums[0], sum = 0;
      for (double d : nums) {
        mn = std::min(mn, d);
        mx = std::max(mx, d);
        sum += d;
      }
      return fmt::format("{} {}: {} valori, min {:.3f}, max {:.3f}, media {:.3f}", col.name, t, nums.size(), mn, mx,
                         sum / static_cast<double>(nums.size()));
    }
  } else if (t == "bit") {
    std::size_t trues = 0, falses = 0;
    for (const auto& row : r.rows) {
      auto it = row.find(col.name);
      if (it == row.end() || !it->is_boolean()) continue;
      (it->get<bool>() ? trues : falses)++;
    }
    // Used only when at least one boolean was seen; a column of nulls goes on to the examples
    // line.
    if (trues + falses) return fmt::format("{} bit: {} veri, {} falsi", col.name, trues, falses);
  }
  return examples_entry(r, col);
}

// The connection of a reading tool: a given id becomes the active one (unchecked),
// otherwise the active id is used.
Result<std::string> resolve_connection_id(const SqlHandles& sql, const json::Json& params) {
  // The given id becomes active before any session is opened, so it stays active even when opening
  // it then fails.
  if (auto given = tools::optional_text(params, "connection_id")) {
    make_active(sql, *given);
    return *given;
  }
  std::optional<std::string> active = active_id(sql);
  if (!active) {
    return fail("Nessun connection_id fornito e nessuna connessione SQL attiva trovata. Esegui prima sql_connect.");
  }
  return *active;
}

Result<Session> open_known(const SqlHandles& sql, const std::string& id) {
  // The not-found message handed to open_registered names the id and asks for sql_connect first.
  return open_registered(sql, id, fmt::format("Connessione '{}' non trovata. Esegui prima sql_connect.", id));
}

// A cut result says so among its figures, ahead of the table and the JSON, which the
// tool's bound may cut.
std::string cut_line(const QueryResult& result) {
  // With no cut the result is an empty string, so the report gets no blank line for it.
  auto text = cut_text(result);
  return text ? "- " + *text + "\n" : std::string();
}

// The pointer refers into the row and is valid only while the row lives. A missing key or a
// non-string value gives null.
const std::string* string_at(const json::Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

// Profiles at most the first three columns, joined with "; ". Example: a result of five columns
// yields three entries. A result with columns but no rows still gets an entry for each of them,
// reporting only nulls.
std::string column_profile(const QueryResult& result) {
  if (result.columns.empty()) return "nessun dato disponibile";
  std::string out;
  const std::size_t n = std::min<std::size_t>(3, result.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += "; ";
    out += profile_entry(result, result.columns[i]);
  }
  return out;
}

// It closes every report, after the figures and any table, so a bound that cuts the text from the
// end takes the JSON first.
std::string json_block(const QueryResult& result) {
  return "\n\n**JSON completo**\n```json\n" + json::dump_pretty(json::sorted_keys(to_json(result))) + "\n```\n";
}

// The preview holds at most 20 rows. When render_result_table gives nothing, both the section and
// its heading are left out, and the figures and the JSON still appear.
std::string query_report(const QueryResult& result) {
  std::string out = "📊 Risultato query\n";
  out += fmt::format("- righe: {}\n- colonne: {}\n- colonne principali: {}\n", result.rows.size(), result.columns.size(),
                     column_profile(result));
  out += cut_line(result);
  if (auto table = render_result_table(result, 20)) out += "\n\n**Anteprima dati**\n" + *table;
  return out + json_block(result);
}

// Counts rows by their Type text, ignoring case: "BASE TABLE" counts as a table and "VIEW" as a
// view. Other or missing types count only in the total. Example: two base tables, one view and one
// other type give 4, 2 and 1.
std::string list_tables_report(const QueryResult& result) {
  std::size_t tables = 0, views = 0;
  for (const auto& row : result.rows) {
    const std::string* type = string_at(row, "Type");
    if (!type) continue;
    if (ascii::iequals(*type, "BASE TABLE")) ++tables;
    else if (ascii::iequals(*type, "VIEW")) ++views;
  }
  std::string out = "📋 Tabelle disponibili\n";
  out += fmt::format("- elementi totali: {}\n- tabelle: {}\n- viste: {}\n", result.rows.size(), tables, views);
  out += cut_line(result);
  if (auto table = render_result_table(result, 40)) out += "\n**Dettaglio**\n" + *table;
  return out + json_block(result);
}

// The preview covers the first five rows, one per column. Missing cells show as "?". Nullable
// "yes" in any case reads NULL, any other text reads NOT NULL, and no text reads sconosciuto.
// Example: Column "id", Type "int", Nullable "NO" gives "id int (NOT NULL)".
std::string describe_table_report(const std::string& schema, const std::string& table, const QueryResult& result) {
  std::string preview;
  const std::size_t n = std::min<std::size_t>(5, result.rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    const json::Json& row = result.rows[i];
    const std::string* column = string_at(row, "Column");
    const std::string* type = string_at(row, "Type");
    const std::string* nullable = string_at(row, "Nullable");
    std::string null_text = !nullable ? "sconosciuto" : ascii::iequals(*nullable, "yes") ? "NULL" : "NOT NULL";
    if (i) preview += "; ";
    preview += fmt::format("{} {} ({})", column ? *column : "?", type ? *type : "?", null_text);
  }
  // An empty result swaps the empty preview for a notice, and the total reads 0.
  if (result.rows.empty()) preview = "nessuna colonna trovata";
  std::string out = fmt::format("🔍 Struttura tabella {}.{}\n", schema, table);
  out += fmt::format("- colonne totali: {}\n- anteprima: {}\n", result.rows.size(), preview);
  out += cut_line(result);
  // Allows up to 50 rows, more than the other reports, since each row here is one column of the
  // table.
  if (auto t = render_result_table(result, 50)) out += "\n**Dettaglio**\n" + *t;
  return out + json_block(result);
}

// Checks run in a fixed order: server, database and auth_method must be present before the method
// is read. "windows" is refused at once with the session module's text, so no credentials are
// asked for. Any method other than "sql", in any case, is refused too. Only then are username and
// password required, and open_connection makes the connection.
Result<std::string> tool_sql_connect(const SqlHandles& sql, const json::Json& params) {
  auto server = tools::required_text(params, "server");
  if (!server) return fail(server.error());
  auto database = tools::required_text(params, "database");
  if (!database) return fail(database.error());
  auto auth_method = tools::optional_text(params, "auth_method");
  if (!auth_method) return fail("Parametro 'auth_method' mancante (usa 'windows' o 'sql')");
  const bool trust = tools::flag(params, "trust_server_certificate");

  if (ascii::iequals(*auth_method, "windows")) return fail(windows_refusal(*server, *database));
  if (!ascii::iequals(*auth_method, "sql")) return fail("auth_method non valido: usa 'windows' o 'sql'");
  auto username = tools::optional_text(params, "username");
  if (!username) return fail("Parametro 'username' richiesto per SQL auth");
  auto password = tools::optional_text(params, "password");
  if (!password) return fail("Parametro 'password' richiesto per SQL auth");
  auto id = open_connection(sql, {{}, *server, *database, *auth_method, username, password, trust});
  if (!id) return fail(id.error());
  // The TLS line reads "disabilitata" when trust_server_certificate is true, since that flag
  // accepts certificates that cannot be verified.
  return fmt::format(
      "✅ Connessione riuscita\nConnection ID: {}\nServer: {}\nDatabase: {}\nAutenticazione: {}\nTrust certificato TLS: {}",
      *id, *server, *database, *auth_method, trust ? "disabilitata" : "attiva");
}

// The connection is resolved before the query is checked, so a given connection_id becomes active
// even when the query is missing. The query text reaches run_query as written, under the shared
// tool limits.
Result<std::string> tool_sql_query(const SqlHandles& sql, const json::Json& params) {
  auto id = resolve_connection_id(sql, params);
  if (!id) return fail(id.error());
  auto query = tools::required_text(params, "query");
  if (!query) return fail(query.error());
  auto session = open_known(sql, *id);
  if (!session) return fail(session.error());
  auto result = run_query(*session, *query, kToolResultLimits);
  if (!result) return fail(result.error().message());
  return query_report(*result);
}

Result<std::string> tool_sql_list_tables(const SqlHandles& sql, const json::Json& params) {
  auto id = resolve_connection_id(sql, params);
  if (!id) return fail(id.error());
  auto session = open_known(sql, *id);
  if (!session) return fail(session.error());
  // The catalogue query is fixed text from the session module, and it goes through run_query like
  // any user query.
  auto result = run_query(*session, std::string(LIST_TABLES_QUERY), kToolResultLimits);
  if (!result) return fail(result.error().message());
  return list_tables_report(*result);
}

Result<std::string> tool_sql_describe_table(const SqlHandles& sql, const json::Json& params) {
  auto id = resolve_connection_id(sql, params);
  if (!id) return fail(id.error());
  auto schema = tools::required_text(params, "schema");
  if (!schema) return fail(schema.error());
  auto table = tools::required_text(params, "table");
  if (!table) return fail(table.error());
  auto session = open_known(sql, *id);
  if (!session) return fail(session.error());
  auto result = describe_table(*session, *schema, *table, kToolResultLimits);
  if (!result) return fail(result.error().message());
  return describe_table_report(*schema, *table, *result);
}

// A given id is closed without first becoming active; with no id given, the active one is closed.
// An id the registry does not hold fails with a message naming it.
Result<std::string> tool_sql_disconnect(const SqlHandles& sql, const json::Json& params) {
  std::optional<std::string> id = tools::optional_text(params, "connection_id");
  if (!id) id = active_id(sql);
  if (!id) return fail("Nessuna connessione SQL attiva da chiudere");
  if (!close_connection(sql, *id)) return fail(fmt::format("Connessione '{}' non trovata", *id));
  return fmt::format("✅ Connessione '{}' chiusa correttamente.", *id);
}

// Each closure made by bound owns a copy of the handles, so the returned rows outlive this
// parameter. The outer lambda's reference capture is used only while the list is built.
std::vector<tools::ToolRow> tools(SqlHandles handles) {
  const auto bound = [&handles](Result<std::string> (*body)(const SqlHandles&, const json::Json&)) -> tools::ToolBody {
    return [sql = handles, body](const json::Json& parameters) { return body(sql, parameters); };
  };
  return {
      // The model names the server, and the user name and database travel to it as written
      // (a secret read from a file fits in either): the user confirms every connection.
      {.definition = {
           .name = "sql_connect",
           .description = "Connette a un database SQL Server.",
           .parameters = {
               {.name = "server", .param_type = "string",
                .description = "Nome o IP del server SQL", .required = true},
               {.name = "database", .param_type = "string",
                .description = "Nome del database", .required = true},
               {.name = "auth_method", .param_type = "string",
                .description = "'windows' o 'sql'", .required = true},
               {.name = "username", .param_type = "string",
                .description = "Username SQL", .required = false},
               {.name = "password", .param_type = "string",
                .description = "Password SQL", .required = false},
               {.name = "trust_server_certificate", .param_type = "boolean",
                .description = "Imposta true per accettare certificati TLS non attendibili", .required = false},
           },
           .dangerous = true,
       },
       .body = bound(tool_sql_connect)},
      {.definition = {
           .name = "sql_query",
           .description = "Esegue query SELECT su database SQL Server (SOLO LETTURA).",
           .parameters = {
               {.name = "connection_id", .param_type = "string",
                .description = "ID della connessione SQL", .required = false},
               {.name = "query", .param_type = "string",
                .description = "Query SQL SELECT da eseguire", .required = true},
           },
           .dangerous = false,
       },
       .body = bound(tool_sql_query)},
      {.definition = {
           .name = "sql_list_tables",
           .description = "Lista tutte le tabelle del database SQL Server.",
           .parameters = {
               {.name = "connection_id", .param_type = "string",
                .description = "ID della connessione SQL", .required = false},
           },
           .dangerous = false,
       },
       .body = bound(tool_sql_list_tables)},
      {.definition = {
           .name = "sql_describe_table",
           .description = "Mostra struttura di una tabella SQL.",
           .parameters = {
               {.name = "connection_id", .param_type = "string",
                .description = "ID della connessione SQL", .required = false},
               {.name = "schema", .param_type = "string",
                .description = "Schema della tabella (es: dbo)", .required = true},
               {.name = "table", .param_type = "string",
                .description = "Nome della tabella", .required = true},
           },
           .dangerous = false,
       },
       .body = bound(tool_sql_describe_table)},
      {.definition = {
           .name = "sql_disconnect",
           .description = "Chiude connessione SQL Server.",
           .parameters = {
               {.name = "connection_id", .param_type = "string",
                .description = "ID della connessione SQL da chiudere", .required = false},
           },
           .dangerous = false,
       },
       .body = bound(tool_sql_disconnect)},
  };
}

}  // namespace corvane::mcp_sql
