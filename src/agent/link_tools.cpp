// Tools that hand the page a link: their output is "URL: " and the address; the page opens it.
#include "agent/agent_system.hpp"
#include "agent/tool_params.hpp"
#include "support/settings.hpp"
#include "support/url.hpp"

namespace corvane::agent {

Result<std::string> AgentSystem::execute_browser_open(const json::Json& parameters) {
  auto url = required_text(parameters, "url");
  if (!url) return fail(url.error());
  return "URL: " + *url;
}

Result<std::string> AgentSystem::execute_map_open(const json::Json& parameters) {
  auto location = required_text(parameters, "location");
  if (!location) return fail(location.error());
  const bool directions = optional_text(parameters, "mode") == "directions";
  const char* path = directions ? "/maps/dir/?api=1&destination=" : "/maps/search/?api=1&query=";
  return "URL: " + endpoints().maps + path + percent_encode(*location);
}

Result<std::string> AgentSystem::execute_youtube_search(const json::Json& parameters) {
  auto query = required_text(parameters, "query");
  if (!query) return fail(query.error());
  return "URL: " + endpoints().video + "/results?search_query=" + percent_encode(*query);
}

}  // namespace corvane::agent
