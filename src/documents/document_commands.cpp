// Commands of the document text extraction.
#include "documents/document_commands.hpp"

#include "documents/extraction.hpp"

namespace corvane::documents {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

void register_documents_commands(commands::CommandTable& t, std::shared_ptr<const Endpoints> endpoints) {
  t.add({"read_file", Mode::Async, false, [endpoints](ArgReader& a) -> Body {
           std::string path = a.text("path");
           return [endpoints, path = std::move(path)] { return documents::read_file(path, endpoints->document_limit); };
         }});
}

}  // namespace corvane::documents
