// Tools that hand the page a link: their output is "URL: " and the address; the page opens it.
#include "agent/own_tools.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/url.hpp"
#include "tools/tool_params.hpp"
#include "web_search/query.hpp"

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
  // The first link of an answer opens without consent: what it carries is bounded as a
  // search query is.
  return "URL: " + endpoints().maps + path + percent_encode(web_search::bound_query(*location));
}

Result<std::string> execute_youtube_search(const json::Json& parameters) {
  auto query = required_text(parameters, "query");
  if (!query) return fail(query.error());
  return "URL: " + endpoints().video + "/results?search_query=" + percent_encode(web_search::bound_query(*query));
}

// Two groups only because web_search stands between them in the registry's order.
std::vector<tools::ToolRow> browser_tools() {
  return {
      // The model chooses the address, and an address can carry data out (read_file, then
      // a link with the content in its query): the user confirms every one.
      {.definition = {
           .name = "browser_open",
           .description = "Apre un URL nel browser predefinito.",
           .parameters = {
               {.name = "url", .param_type = "string",
                .description = "URL completo da aprire", .required = true},
           },
           .dangerous = true,
       },
       .body = execute_browser_open},
  };
}

std::vector<tools::ToolRow> link_tools() {
  return {
      {.definition = {
           .name = "map_open",
           .description = "Apre Google Maps con una località o percorso.",
           .parameters = {
               {.name = "location", .param_type = "string",
                .description = "Nome della località, indirizzo o coordinate", .required = true},
               {.name = "mode", .param_type = "string",
                .description = "Modalità: 'search' (default), 'directions' per percorsi", .required = false},
           },
           .dangerous = false,
       },
       .body = execute_map_open},
      {.definition = {
           .name = "youtube_search",
           .description = "Cerca video su YouTube.",
           .parameters = {
               {.name = "query", .param_type = "string",
                .description = "La query di ricerca su YouTube", .required = true},
           },
           .dangerous = false,
       },
       .body = execute_youtube_search},
  };
}

}  // namespace corvane::agent
