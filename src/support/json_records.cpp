/*
 * Words the faults of reading typed values out of a parsed tree in serde's phrasing ("invalid
 * type: …, expected …") and reads scalars and records with them. read_record accepts a record
 * either as an array in field order or as an object keyed by field name, refusing duplicated known
 * keys through the Doc's notes. The text functions read the same scalars straight from a Tokenizer
 * walking a larger text. They answer false on a fault; when the next token is simply of the wrong
 * kind, no error is kept.
 */
#include "support/json_records.hpp"

#include <fmt/format.h>

#include "support/json_write.hpp"

namespace corvane::json {

namespace {
// Rust's Debug form of a string: quoted, with the usual escapes.
std::string debug_string(const std::string& s) {
  std::string out = "\"";
  // Goes byte by byte, so bytes from 0x80 up, as in multi-byte UTF-8, pass unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s;
      // The float is worded by the same writer that prints doubles, so the message shows the value
      // in written form.
      write_double(s, v.get<double>());
      return fmt::format("floating point `{}`", s);
    }
    case Json::value_t::string: return "string " + debug_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}
std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(value), expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}
Read<std::optional<std::string>> read_optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}
Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
Read<std::optional<bool>> read_optional_bool(const Json& v) {
  if (v.is_null()) return std::optional<bool>{};
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return std::optional<bool>(v.get<bool>());
}
Read<std::uint32_t> read_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Too large is a value fault, not a type fault: 4294967296 gives "invalid value: integer
    // `4294967296`, expected u32".
    if (n > 0xFFFFFFFFull) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  // A signed integer is of the right type but a wrong value; floats and all other values are type
  // faults.
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

Read<std::vector<bool>> read_record(const Doc& doc, const Json& value, std::string_view record,
                                    std::span<const Field> fields) {
  // present tells the caller which fields were given, so optional ones can take defaults.
  std::vector<bool> present(fields.size(), false);
  if (value.is_array()) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      // Fields are read in order before shortness is found, so an earlier field's fault wins. For
      // ["a"] against a two-field Rec the result is "invalid length 1, expected Rec with 2
      // elements".
      if (k >= value.size()) {
        return std::unexpected(invalid_length(value.size(), fmt::format("{} with {} element{}", record,
                                                                        fields.size(), fields.size() == 1 ? "" : "s")));
      }
      if (auto cause = fields[k].read(value[k])) return std::unexpected(std::move(*cause));
      present[k] = true;
    }
    // A longer array is refused only after every field has read well.
    if (value.size() > fields.size()) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return present;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, record));
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      // Members that match no field name are passed over.
      if (fields[k].name != it.key()) continue;
      // Only keys of known fields are refused as duplicates; the tree already holds the last value
      // given.
      if (doc.duplicated(value, it.key())) return std::unexpected(duplicate_field(it.key()));
      if (auto cause = fields[k].read(it.value())) return std::unexpected(std::move(*cause));
      present[k] = true;
      break;
    }
  }
  // Required fields are checked after all members, so a field fault found earlier is reported
  // first.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].required && !present[k]) return std::unexpected(missing_field(fields[k].name));
  }
  return present;
}

namespace text {

bool string(Tokenizer& t, std::string& out) {
  t.skip_ws();
  // With no opening quote the answer is false and no error is kept.
  if (!t.take('"')) return false;
  out.clear();
  return t.string(out);
}

namespace {
bool null_literal(Tokenizer& t) {
  Json ignored;
  // Only the first letter is checked here; literal() checks the rest.
  return !t.eof() && t.peek() == 'n' && t.literal("null", Json(nullptr), ignored);
}
}  // namespace

bool optional_string(Tokenizer& t, std::optional<std::string>& out) {
  t.skip_ws();
  if (!t.eof() && t.peek() == 'n') {
    out.reset();
    return null_literal(t);
  }
  // An engaged optional keeps its storage for reuse.
  if (!out) out.emplace();
  return string(t, *out);
}

bool boolean(Tokenizer& t, bool& out) {
  t.skip_ws();
  if (t.eof()) return false;
  Json ignored;
  // out is set before the literal is read, so it changes even when the read fails.
  if (t.peek() == 't') return (out = true, t.literal("true", Json(true), ignored));
  if (t.peek() == 'f') return (out = false, t.literal("false", Json(false), ignored));
  return false;
}

bool literal_string(Tokenizer& t, std::string_view& literal) {
  t.skip_ws();
  const std::size_t start = t.offset();
  if (!t.take('"') || !t.skip_string()) return false;
  // The view holds the string as written, quotes and escapes included, and points into the
  // tokenizer's text.
  literal = t.taken_since(start);
  return true;
}

bool optional_literal_string(Tokenizer& t, std::string_view& literal) {
  t.skip_ws();
  if (!t.eof() && t.peek() == 'n') {
    // An empty view stands for null.
    literal = {};
    return null_literal(t);
  }
  return literal_string(t, literal);
}

}  // namespace text

}  // namespace corvane::json
