#pragma once
// The document tools the agent's executor hands calls to.
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "tools/tool_types.hpp"

namespace corvane::documents {

// The rows of the three tools below.
std::vector<tools::ToolRow> tools();

Result<std::string> document_summarize(const json::Json& parameters);
Result<std::string> excel_improve(const json::Json& parameters);
Result<std::string> word_improve(const json::Json& parameters);

}  // namespace corvane::documents
