#pragma once
// The two store files whose root is {"version": N, "<list>": [...]} are read and
// written one list item at a time, so a large store never becomes one JSON tree.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "local_storage/store_file.hpp"
#include "support/json.hpp"

namespace corvane::local_storage {

// Fast path of a well-formed file: reads `version` and hands every item of the list,
// parsed on its own, to `item` (which answers false to refuse it). Answers false for
// anything else: the caller then reads the whole text with the general record reader,
// which decides and words the error. It accepts nothing that reader refuses.
bool read_versioned_list(std::string_view text, std::string_view list_key, std::uint32_t& version,
                         const std::function<bool(const json::Doc&, const json::Json&)>& item);
// The same, with `item` reading each item itself from the text (white space before it
// included), two containers deep; it answers false where the general reader must decide.
// `valid_utf8`: the whole text is known to be valid UTF-8, its strings are not checked for
// UTF-8 again (everything else about them is, the values passed over included).
bool read_versioned_list(std::string_view text, std::string_view list_key, std::uint32_t& version,
                         const std::function<bool(json::Tokenizer&)>& item, bool valid_utf8 = false);

// Writes the same bytes as json::dump_pretty of the whole record (indent 2), one item
// at a time: `item(i)` gives the i-th item's JSON.
void write_versioned_list(Sink& out, std::uint32_t version, std::string_view list_key, std::size_t count,
                          const std::function<json::Json(std::size_t)>& item);
// The same, `item(out, i)` writing the i-th item's pretty text itself, as it stands two
// levels deep (its first line's indent is written before it).
void write_versioned_list_text(Sink& out, std::uint32_t version, std::string_view list_key, std::size_t count,
                               const std::function<void(Sink&, std::size_t)>& item);

// A list store's text: `fast(data)` reads it item by item (one of the readers above) and
// answers false where the general record reader `read` must decide and word the fault.
template <class Data, class Fast, class Read>
Result<Data> parse_list_store(const StoreFile& store, std::string_view text, Fast fast, Read read) {
  Data data;
  if (fast(data)) return data;
  return parse_store_tree(store, text, read);
}

// Saves a list store, one item at a time.
template <class Item>
Result<void> save_list_store(const StoreFile& store, std::uint32_t version, std::string_view list_key,
                             const std::vector<Item>& items) {
  return write_store(store, [&](Sink& out) {
    write_versioned_list(out, version, list_key, items.size(), [&](std::size_t i) { return to_json(items[i]); });
  });
}

}  // namespace corvane::local_storage
