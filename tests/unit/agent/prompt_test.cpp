/*
 * Checks the tool prompt built by get_tools_description: a fixed header, then one block per
 * registered tool. Each block opens with "### " and the tool name and ends with a blank line.
 * blocks_of splits the text back into blocks so each one can be compared byte for byte, and
 * rebuilding the text from them shows the blocks follow the registry's order. The registry test
 * checks that names match exactly and which tools carry the dangerous flag.
 */
#include <gtest/gtest.h>

#include <set>

#include "agent/agent_system.hpp"

namespace corvane::agent {
namespace {

// Each test builds its own agent from a default-constructed SqlConnectionManager and a freshly
// made active connection, so no state carries between tests.
AgentSystem make_agent() {
  return AgentSystem::with_shared_state(mcp_sql::SqlConnectionManager{}, mcp_sql::make_active_sql_connection());
}

const std::string kHeader =
    "**TOOLS DISPONIBILI** - Puoi usare questi tool per interagire con il sistema.\n\n"
    "Per usare un tool, rispondi con il seguente formato JSON:\n"
    "```json\n{\n  \"tool\": \"nome_tool\",\n  \"parameters\": {\n    \"param1\": \"valore1\"\n  }\n}\n```\n\n"
    "**Lista Tool:**\n\n";

// Splits the list after the header into its blocks, keyed by tool name.
std::map<std::string, std::string> blocks_of(const std::string& text) {
  std::map<std::string, std::string> out;
  // Splitting starts right after the header, which is checked on its own.
  std::size_t at = kHeader.size();
  while (at < text.size()) {
    std::size_t next = text.find("\n\n### ", at);
    // end lands two bytes past the match, so each block keeps its trailing blank line and the next
    // block starts at "### ". The last block runs to the end of the text.
    std::size_t end = next == std::string::npos ? text.size() : next + 2;
    std::string block = text.substr(at, end - at);
    // Skips the four bytes of "### " and keeps the rest of the first line, e.g. "###
    // file_list\nLista..." gives "file_list". A repeated name would overwrite the earlier block.
    std::string name = block.substr(4, block.find('\n') - 4);
    out[name] = block;
    at = end;
  }
  return out;
}

TEST(ToolsPrompt, HeaderAndBlocksByteForByte) {
  const std::string text = make_agent().get_tools_description();
  ASSERT_EQ(text.substr(0, kHeader.size()), kHeader);
  // The sum is the byte length of the header's four literal lines (79, 58, 86 and 17), so editing
  // any line changes the expected total.
  EXPECT_EQ(kHeader.size(), 79u + 58u + 86u + 17u);

  auto blocks = blocks_of(text);
  // Nineteen tools are listed; seven are compared in full below, and all of them are checked for
  // their ending and warning.
  ASSERT_EQ(blocks.size(), 19u);
  const std::pair<const char*, const char*> expected[] = {
      {"process_list", "### process_list\nLista i processi attivi nel sistema.\n\n"},
      {"file_list",
       "### file_list\nLista file e directory in un percorso.\n**Parametri:**\n"
       "- `path` (string): obbligatorio - Percorso della directory da esplorare\n"
       "- `recursive` (boolean): opzionale - Se true, cerca ricorsivamente\n\n"},
      {"shell_execute",
       "### shell_execute\nEsegue un comando shell. USALO per operazioni sul sistema.\n**Parametri:**\n"
       "- `command` (string): obbligatorio - Il comando bash da eseguire\n"
       "\xE2\x9A\xA0\xEF\xB8\x8F *Tool pericoloso: richiede conferma utente*\n\n"},
      {"file_write",
       "### file_write\nScrive contenuto in un file (crea o sovrascrive).\n**Parametri:**\n"
       "- `path` (string): obbligatorio - Percorso del file da scrivere\n"
       "- `content` (string): obbligatorio - Contenuto da scrivere nel file\n"
       "\xE2\x9A\xA0\xEF\xB8\x8F *Tool pericoloso: richiede conferma utente*\n\n"},
      {"browser_open",
       "### browser_open\nApre un URL nel browser predefinito.\n**Parametri:**\n"
       "- `url` (string): obbligatorio - URL completo da aprire\n"
       "\xE2\x9A\xA0\xEF\xB8\x8F *Tool pericoloso: richiede conferma utente*\n\n"},
      {"map_open",
       "### map_open\nApre Google Maps con una localit\xC3\xA0 o percorso.\n**Parametri:**\n"
       "- `location` (string): obbligatorio - Nome della localit\xC3\xA0, indirizzo o coordinate\n"
       "- `mode` (string): opzionale - Modalit\xC3\xA0: 'search' (default), 'directions' per percorsi\n\n"},
      {"sql_connect",
       "### sql_connect\nConnette a un database SQL Server.\n**Parametri:**\n"
       "- `server` (string): obbligatorio - Nome o IP del server SQL\n"
       "- `database` (string): obbligatorio - Nome del database\n"
       "- `auth_method` (string): obbligatorio - 'windows' o 'sql'\n"
       "- `username` (string): opzionale - Username SQL\n"
       "- `password` (string): opzionale - Password SQL\n"
       "- `trust_server_certificate` (boolean): opzionale - Imposta true per accettare certificati TLS non attendibili\n"
       "\xE2\x9A\xA0\xEF\xB8\x8F *Tool pericoloso: richiede conferma utente*\n\n"},
  };
  // blocks[name] inserts an empty string for a missing tool, so a lost block fails the comparison
  // instead of throwing.
  for (const auto& [name, block] : expected) EXPECT_EQ(blocks[name], block) << name;

  std::size_t warnings = 0;
  for (const auto& [name, block] : blocks) {
    if (block.find("Tool pericoloso") != std::string::npos) ++warnings;
    // Every block, the last one included, ends in a blank line.
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n") << name;
  }
  // Four warnings, matching the four dangerous tools the registry test expects.
  EXPECT_EQ(warnings, 4u);
  EXPECT_EQ(std::string("\xE2\x9A\xA0\xEF\xB8\x8F *Tool pericoloso: richiede conferma utente*\n").size(), 51u);
}

TEST(ToolsPrompt, FollowsTheRegistryOrderAndIsStable) {
  AgentSystem agent = make_agent();
  const std::string text = agent.get_tools_description();
  EXPECT_EQ(text, agent.get_tools_description());
  std::string rebuilt = kHeader;
  auto blocks = blocks_of(text);
  // agent.tools is walked in its own order, not the sorted map's, so equality shows the text lists
  // tools in registry order with nothing between blocks.
  for (const auto& [name, tool] : agent.tools) rebuilt += blocks[name];
  EXPECT_EQ(rebuilt, text);
}

TEST(Registry, NamesMatchExactlyAndOnlyFourAreDangerous) {
  AgentSystem agent = make_agent();
  EXPECT_FALSE(agent.allow_dangerous);
  // find_tool neither folds case nor trims, so a changed letter or a trailing space finds nothing.
  EXPECT_EQ(agent.find_tool("Shell_execute"), nullptr);
  EXPECT_EQ(agent.find_tool("shell_execute "), nullptr);
  std::set<std::string> dangerous;
  for (const auto& [name, row] : agent.tools) {
    EXPECT_EQ(name, row.definition.name);
    if (row.definition.dangerous) dangerous.insert(name);
  }
  EXPECT_EQ(dangerous, (std::set<std::string>{"shell_execute", "file_write", "browser_open", "sql_connect"}));
  // A tool with no parameters keeps an empty list, and its block has no Parametri section, as
  // process_list's shows.
  EXPECT_TRUE(agent.find_tool("process_list")->parameters.empty());
  EXPECT_TRUE(agent.find_tool("system_info")->parameters.empty());
}

}  // namespace
}  // namespace corvane::agent
