#pragma once
// The JSON value type shared by the reader, the writers and the record readers.
#include <nlohmann/json.hpp>

namespace corvane::json {

// Objects keep their keys in the order given.
using Json = nlohmann::ordered_json;

// Empties a tree from the leaves up without allocating. nlohmann's own destructor first
// moves every child of a container into a new list: that allocation fails, and ends the
// process, exactly when a huge tree is dropped because memory has run out.
void release_tree(Json& value) noexcept;

}  // namespace corvane::json
