#include "web_search/web_search.hpp"

namespace corvane::web_search {

Result<std::string> execute_web_search(const json::Json&) {
  return fail("Ricerca web non ancora disponibile in questa versione");
}

std::optional<std::string> build_web_search_context(agent::AgentSystem&, const std::string&) { return std::nullopt; }

}  // namespace corvane::web_search
