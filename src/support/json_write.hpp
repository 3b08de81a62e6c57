#pragma once
// JSON writers, compact and pretty, matching serde_json's output byte for byte.
#include <optional>
#include <string>
#include <string_view>

#include "support/json_value.hpp"

namespace corvane::json {

// A value whose compact JSON text is already written (a large answer written in one pass
// from its records, without a tree); the writers copy that text as it is. The value keeps
// the text it is given, not a copy, and its owner may take it back whole.
Json prewritten(std::string text);
// The text of a prewritten value, moved out of it; none for any other value.
std::optional<std::string> take_prewritten(Json& value);

// Compact writing: no white space, non-ASCII raw, control characters escaped.
std::string dump(const Json& value);
// The same, appended to `out`.
void dump_to(std::string& out, const Json& value);
// Pretty writing with the given indent ("{\n  \"a\": 1\n}"), no final line break.
std::string dump_pretty(const Json& value, int indent = 2);
// Writes one JSON string literal (with quotes) of a text, replacing invalid UTF-8.
void write_string(std::string& out, std::string_view text);
// The size of what write_string writes for `text`, quotes included, without writing it.
std::size_t written_string_size(std::string_view text);
// The same for a text known to be valid UTF-8 (every text the reader gives is): its bytes
// above ASCII are copied without being looked at.
void write_checked_string(std::string& out, std::string_view text);
// The string of a literal taken from a checked text (quotes included, as
// text::literal_string gives it) written as write_checked_string writes it, without decoding
// it first: what JSON.stringify wrote comes out as it stands.
void write_checked_literal(std::string& out, std::string_view literal);
// Writes a float as serde_json does: shortest round-trip digits (1.0, 0.1, 1e20,
// 1.5e-7, 100000.0); null when it is not finite.
void write_double(std::string& out, double d);
// A copy whose object keys are sorted ascending, at every level.
Json sorted_keys(const Json& value);

}  // namespace corvane::json
