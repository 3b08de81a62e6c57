// Commands of the document text extraction.
#include "documents/document_commands.hpp"

#include "documents/extraction.hpp"

namespace corvane::documents {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

void register_documents_commands(commands::CommandTable& t, std::shared_ptr<const Endpoints> endpoints) {
  t.add({.name = "read_file", .mode = Mode::Async, .takes_state = false,
         .bind = [endpoints](ArgReader& a) -> Body {
           // The path is read while binding, on the caller's thread; an absent or non-string path
           // refuses the call.
           std::string path = a.text("path");
           // The body keeps its own copies of the path and the shared endpoints, since it runs
           // later as an async task.
           return [endpoints, path = std::move(path)] { return documents::read_file(path, endpoints->document_limit); };
         }});
}

}  // namespace corvane::documents
