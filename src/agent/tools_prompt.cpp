/*
 * Builds the prompt text that shows the model the JSON block format and lists the registered
 * tools.
 */
#include "agent/agent_system.hpp"

namespace corvane::agent {

std::string AgentSystem::get_tools_description() const {
  std::string out =
      "**TOOLS DISPONIBILI** - Puoi usare questi tool per interagire con il sistema.\n\n"
      "Per usare un tool, rispondi con il seguente formato JSON:\n"
      "```json\n{\n  \"tool\": \"nome_tool\",\n  \"parameters\": {\n    \"param1\": \"valore1\"\n  }\n}\n```\n\n"
      "**Lista Tool:**\n\n";
  // Writes one "### name" section per entry, in the map's iteration order. Parameters appear only
  // when a tool has some, and each dangerous tool gets a warning that the user must confirm it.
  for (const auto& [name, row] : tools) {
    const tools::ToolDefinition& tool = row.definition;
    out += "### " + tool.name + "\n";
    out += tool.description + "\n";
    if (!tool.parameters.empty()) {
      out += "**Parametri:**\n";
      for (const auto& p : tool.parameters) {
        out += "- `" + p.name + "` (" + p.param_type + "): " + (p.required ? "obbligatorio" : "opzionale") + " - " +
               p.description + "\n";
      }
    }
    if (tool.dangerous) out += "\u26A0\uFE0F *Tool pericoloso: richiede conferma utente*\n";
    out += "\n";
  }
  return out;
}

}  // namespace corvane::agent
