#pragma once
// What the agent and the chat use of the web search.
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "tools/tool_types.hpp"

namespace corvane::web_search {

// The row of the `web_search` tool.
std::vector<tools::ToolRow> tools();

// The `web_search` tool body (parameters "query" and optional "max_results").
Result<std::string> execute_web_search(const json::Json& parameters);

// The chat's search step, run with the agent locked by the caller (searches never
// overlap a tool run): the hidden context text for the selected user message's
// content, or nothing.
std::optional<std::string> build_web_search_context(const std::string& content);

}  // namespace corvane::web_search
