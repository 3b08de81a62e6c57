#include "agent/agent_system.hpp"

#include <functional>
#include <random>

namespace corvane::agent {

std::size_t SeededHash::operator()(const std::string& s) const noexcept {
  static const std::size_t seed = [] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ rd();
  }();
  std::size_t h = std::hash<std::string>{}(s);
  return h ^ (seed + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

const std::vector<ToolDefinition>& tool_definitions() {
  static const std::vector<ToolDefinition> defs = {
      {"shell_execute",
       "Esegue un comando shell. USALO per operazioni sul sistema.",
       {{"command", "string", "Il comando bash da eseguire", true}},
       true},
      {"file_read",
       "Legge il contenuto di un file.",
       {{"path", "string", "Percorso del file da leggere", true}},
       false},
      {"file_write",
       "Scrive contenuto in un file (crea o sovrascrive).",
       {{"path", "string", "Percorso del file da scrivere", true},
        {"content", "string", "Contenuto da scrivere nel file", true}},
       true},
      {"file_list",
       "Lista file e directory in un percorso.",
       {{"path", "string", "Percorso della directory da esplorare", true},
        {"recursive", "boolean", "Se true, cerca ricorsivamente", false}},
       false},
      {"process_list",
       "Lista i processi attivi nel sistema.",
       {},
       false},
      {"system_info",
       "Ottiene informazioni sul sistema (CPU, RAM, disco).",
       {},
       false},
      // The model chooses the address, and an address can carry data out (read_file, then
      // a link with the content in its query): the user confirms every one.
      {"browser_open",
       "Apre un URL nel browser predefinito.",
       {{"url", "string", "URL completo da aprire", true}},
       true},
      {"web_search",
       "Esegue una ricerca web e restituisce risultati e snippet aggiornati.",
       {{"query", "string", "La query di ricerca", true},
        {"max_results", "integer", "Numero massimo di risultati (default 5)", false}},
       false},
      {"map_open",
       "Apre Google Maps con una località o percorso.",
       {{"location", "string", "Nome della località, indirizzo o coordinate", true},
        {"mode", "string", "Modalità: 'search' (default), 'directions' per percorsi", false}},
       false},
      {"youtube_search",
       "Cerca video su YouTube.",
       {{"query", "string", "La query di ricerca su YouTube", true}},
       false},
      {"text_translate",
       "Traduce un testo in un'altra lingua utilizzando servizi di traduzione online",
       {{"text", "string", "Testo da tradurre (max 1500 caratteri)", true},
        {"target_language", "string", "Lingua di destinazione (ISO code es: it, en, es)", true},
        {"source_language", "string", "Lingua sorgente (ISO code). Default rilevamento automatico", false}},
       false},
      {"document_summarize",
       "Crea un riassunto compatto di un documento di testo, PDF, Excel o Word.",
       {{"path", "string", "Percorso del file da riassumere", true},
        {"max_sentences", "integer", "Numero massimo di frasi nel riassunto (default 5)", false}},
       false},
      {"excel_improve",
       "Analizza un file Excel e suggerisce miglioramenti (metriche, grafici, pulizia dati).",
       {{"path", "string", "Percorso del file Excel (.xlsx o .xls)", true}},
       false},
      {"word_improve",
       "Analizza un documento Word (.docx) e propone miglioramenti di stile e leggibilità.",
       {{"path", "string", "Percorso del file Word", true}},
       false},
      {"sql_connect",
       "Connette a un database SQL Server.",
       {{"server", "string", "Nome o IP del server SQL", true},
        {"database", "string", "Nome del database", true},
        {"auth_method", "string", "'windows' o 'sql'", true},
        {"username", "string", "Username SQL", false},
        {"password", "string", "Password SQL", false},
        {"trust_server_certificate", "boolean", "Imposta true per accettare certificati TLS non attendibili", false}},
       false},
      {"sql_query",
       "Esegue query SELECT su database SQL Server (SOLO LETTURA).",
       {{"connection_id", "string", "ID della connessione SQL", false},
        {"query", "string", "Query SQL SELECT da eseguire", true}},
       false},
      {"sql_list_tables",
       "Lista tutte le tabelle del database SQL Server.",
       {{"connection_id", "string", "ID della connessione SQL", false}},
       false},
      {"sql_describe_table",
       "Mostra struttura di una tabella SQL.",
       {{"connection_id", "string", "ID della connessione SQL", false},
        {"schema", "string", "Schema della tabella (es: dbo)", true},
        {"table", "string", "Nome della tabella", true}},
       false},
      {"sql_disconnect",
       "Chiude connessione SQL Server.",
       {{"connection_id", "string", "ID della connessione SQL da chiudere", false}},
       false},
  };
  return defs;
}

AgentSystem AgentSystem::with_shared_state(mcp_sql::SqlConnectionManager sql_manager,
                                           mcp_sql::ActiveSqlConnection active_sql_connection) {
  AgentSystem a;
  for (const auto& d : tool_definitions()) a.tools.emplace(d.name, d);
  a.sql_manager = std::move(sql_manager);
  a.active_sql_connection = std::move(active_sql_connection);
  a.allow_dangerous = false;
  return a;
}

const ToolDefinition* AgentSystem::find_tool(const std::string& name) const {
  auto it = tools.find(name);
  return it == tools.end() ? nullptr : &it->second;
}

}  // namespace corvane::agent
