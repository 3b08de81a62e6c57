// Commands of the document text extraction.
#include "main/command_table.hpp"

namespace corvane {

void register_document_commands(CommandTable& t) {
  t.add({"read_file", Mode::Async, false, [](ArgReader& a, const AppStatePtr&) -> Body {
           a.text("path");
           return [] { return not_available("read_file"); };
         }});
}

}  // namespace corvane
