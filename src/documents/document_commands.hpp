#pragma once
// The commands of the document text extraction.
#include "commands/command_table.hpp"

namespace corvane::documents {

void register_document_commands(commands::CommandTable& t);

}  // namespace corvane::documents
