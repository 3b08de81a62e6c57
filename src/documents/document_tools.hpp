#pragma once
// The document tools the agent's executor hands calls to.
#include <string>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::documents {

Result<std::string> document_summarize(const json::Json& parameters);
Result<std::string> excel_improve(const json::Json& parameters);
Result<std::string> word_improve(const json::Json& parameters);

}  // namespace corvane::documents
