#pragma once
// JSON at the edges: a strict reader with the error texts of a serde-style reader,
// writers (compact and pretty) matching serde_json's output byte for byte, and
// helpers for reading records in their object or array forms.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace corvane::json {

using Json = nlohmann::ordered_json;

struct ParseOptions {
  // Nesting limit: a value nested deeper than this is refused ("recursion limit exceeded").
  int max_depth = 128;
  // A lone UTF-16 surrogate escape becomes U+FFFD instead of failing the whole text.
  bool replace_lone_surrogates = true;
  // A leading UTF-8 byte-order mark is skipped instead of refused.
  bool allow_bom = false;
};

// A parsed text. Duplicate keys keep their last value; the keys that were given more
// than once are remembered per object, so record readers can refuse them.
class Doc {
 public:
  Doc() = default;
  Doc(Doc&&) = default;
  Doc& operator=(Doc&&) = default;
  ~Doc();
  Json root;
  bool duplicated(const Json& object, std::string_view key) const;
  void note_duplicate(const Json& object, std::string key);

 private:
  std::unordered_map<const void*, std::vector<std::string>> dups_;
};

// Empties a tree from the leaves up without allocating. nlohmann's own destructor first
// moves every child of a container into a new list: that allocation fails, and ends the
// process, exactly when a huge tree is dropped because memory has run out.
void release_tree(Json& value) noexcept;

// Parse errors read "<what> at line L column C", as serde_json words them.
Result<Doc> parse(std::string_view text, const ParseOptions& options = {});

// A value whose compact JSON text is already written (a large answer written in one pass
// from its records, without a tree); the writers copy that text as it is.
Json prewritten(std::string_view text);

// Compact writing: no white space, non-ASCII raw, control characters escaped.
std::string dump(const Json& value);
// Pretty writing with the given indent ("{\n  \"a\": 1\n}"), no final line break.
std::string dump_pretty(const Json& value, int indent = 2);
// Writes one JSON string literal (with quotes) of a text, replacing invalid UTF-8.
void write_string(std::string& out, std::string_view text);
// A copy whose object keys are sorted ascending, at every level.
Json sorted_keys(const Json& value);

// Texts of the record readers' errors.
std::string unexpected(const Json& value);  // "integer `5`", "string \"a\"", "map", ...
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t length, std::string_view expected);

// Readers of plain values. The error is the reader's message (the cause of an argument error).
using Cause = std::string;
template <class T>
using Read = std::expected<T, Cause>;

Read<std::string> read_string(const Json& v);
Read<std::optional<std::string>> read_optional_string(const Json& v);  // null gives none
Read<bool> read_bool(const Json& v);
Read<std::optional<bool>> read_optional_bool(const Json& v);
Read<std::uint32_t> read_u32(const Json& v);

// One field of a record: its name, whether it must be present, and how its value is read.
// read() returns an error cause or nothing; it is called at most once per field.
struct Field {
  std::string_view name;
  bool required;
  std::function<std::optional<Cause>(const Json&)> read;
};

// A field whose value is read by `reader(value) -> Read<T>` and stored into `out`.
template <class T, class R>
Field field(std::string_view name, bool required, T& out, R reader) {
  return {name, required, [&out, reader](const Json& v) -> std::optional<Cause> {
            auto r = reader(v);
            if (!r) return std::move(r.error());
            out = std::move(*r);
            return std::nullopt;
          }};
}

// Reads a record given as an object (fields by exact name, a field given twice refused,
// other keys ignored, missing required fields named in declaration order) or as an array
// of exactly one value per field in declaration order. `record` is the name used in the
// type and length errors ("struct Message" and "struct Message with 4 elements").
// Returns the names of the fields that were present (for defaults of the absent ones).
Read<std::vector<bool>> read_record(const Doc& doc, const Json& value, std::string_view record,
                                    std::span<const Field> fields);

// Reads a list whose items are read by `item`.
template <class T, class F>
Read<std::vector<T>> read_list(const Doc& doc, const Json& value, F&& item) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    auto r = item(doc, v);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace corvane::json
