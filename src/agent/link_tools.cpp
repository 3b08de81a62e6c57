// Tools that hand the page a link: their output is "URL: " and the address; the page opens it.
#include "agent/own_tools.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/url.hpp"
#include "tools/tool_params.hpp"

namespace corvane::agent {

using tools::optional_text;
using tools::required_text;

Result<std::string> execute_browser_open(const json::Json& parameters) {
  auto url = required_text(parameters, "url");
  if (!url) return fail(url.error());
  return "URL: " + *url;
}

Result<std::string> execute_map_open(const json::Json& parameters) {
  auto location = required_text(parameters, "location");
  if (!location) return fail(location.error());
  const bool directions = optional_text(parameters, "mode") == "directions";
  const char* path = directions ? "/maps/dir/?api=1&destination=" : "/maps/search/?api=1&query=";
  return "URL: " + endpoints().maps + path + percent_encode(*location);
}

Result<std::string> execute_youtube_search(const json::Json& parameters) {
  auto query = required_text(parameters, "query");
  if (!query) return fail(query.error());
  return "URL: " + endpoints().video + "/results?search_query=" + percent_encode(*query);
}

// Two groups only because web_search stands between them in the registry's order.
std::vector<tools::ToolRow> browser_tools() {
  return {
      // The model chooses the address, and an address can carry data out (read_file, then
      // a link with the content in its query): the user confirms every one.
      {{"browser_open",
        "Apre un URL nel browser predefinito.",
        {{"url", "string", "URL completo da aprire", true}},
        true},
       execute_browser_open},
  };
}

std::vector<tools::ToolRow> link_tools() {
  return {
      {{"map_open",
        "Apre Google Maps con una località o percorso.",
        {{"location", "string", "Nome della località, indirizzo o coordinate", true},
         {"mode", "string", "Modalità: 'search' (default), 'directions' per percorsi", false}},
        false},
       execute_map_open},
      {{"youtube_search",
        "Cerca video su YouTube.",
        {{"query", "string", "La query di ricerca su YouTube", true}},
        false},
       execute_youtube_search},
  };
}

}  // namespace corvane::agent
