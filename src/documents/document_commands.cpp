// Commands of the document text extraction.
#include "documents/extraction.hpp"
#include "main/command_table.hpp"

namespace corvane {

void register_document_commands(CommandTable& t) {
  t.add({"read_file", Mode::Async, false, [](ArgReader& a, const AppStatePtr&) -> Body {
           std::string path = a.text("path");
           return [path = std::move(path)] { return documents::read_file(path); };
         }});
}

}  // namespace corvane
