#pragma once
// The commands of the document text extraction.
#include <memory>

#include "commands/command_table.hpp"
#include "support/endpoints_and_limits.hpp"

namespace corvane::documents {

// `endpoints`: the read's time limit.
void register_documents_commands(commands::CommandTable& t, std::shared_ptr<const Endpoints> endpoints);

}  // namespace corvane::documents
