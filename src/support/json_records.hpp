#pragma once
// Reading records out of parsed JSON, in their object or array forms, with the error
// texts of a serde-style reader ("invalid type: integer `5`, expected a string").
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_read.hpp"
#include "support/json_value.hpp"

namespace corvane::json {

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

// ---- one field table per record, read from a tree and from a text alike ----

// A field of the record R: read from a tree (`tree`: an error cause or nothing) or straight
// from a text (`text`: the value's plain form, `depth` containers deep; false for anything
// else). A record's table is written once and every form of the record is read from it.
template <class R>
struct RecordField {
  std::string_view name;
  bool required;
  std::optional<Cause> (*tree)(const Doc&, const Json&, R&);
  bool (*text)(Tokenizer&, int depth, R&);
};

// How a value of type T is read: `tree(doc, value) -> Read<T>` and `text(tokens, depth, out)`.
template <class T>
struct ValueReader;

template <class>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using record = R;
  using type = T;
};

// The field held by `Member`, its value read as K reads it.
template <auto Member, class K = ValueReader<typename MemberPointer<decltype(Member)>::type>>
constexpr RecordField<typename MemberPointer<decltype(Member)>::record> member(std::string_view name, bool required) {
  using R = typename MemberPointer<decltype(Member)>::record;
  RecordField<R> f{name, required, nullptr, [](Tokenizer& t, int depth, R& r) { return K::text(t, depth, r.*Member); }};
  if constexpr (requires(const Doc& d, const Json& v) { K::tree(d, v); }) {
    f.tree = [](const Doc& d, const Json& v, R& r) -> std::optional<Cause> {
      auto x = K::tree(d, v);
      if (!x) return std::move(x.error());
      r.*Member = std::move(*x);
      return std::nullopt;
    };
  }
  return f;
}

// Reads the record's tree form (object or array, as read_record above) into `out`.
template <class R, std::size_t N>
Read<std::vector<bool>> read_record(const Doc& doc, const Json& value, std::string_view record,
                                    const RecordField<R> (&fields)[N], R& out) {
  Field bound[N];
  for (std::size_t k = 0; k < N; ++k) {
    bound[k] = {fields[k].name, fields[k].required,
                [&doc, &out, read = fields[k].tree](const Json& v) { return read(doc, v, out); }};
  }
  return read_record(doc, value, record, std::span<const Field>(bound));
}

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

// Readers of plain values straight from a text, for record readers that walk a large text
// themselves: each takes the white space before its value and answers false for anything
// but the plain form (the general reader then decides and words it).
namespace text {

bool string(Tokenizer& t, std::string& out);                  // out replaced
bool optional_string(Tokenizer& t, std::optional<std::string>& out);  // null gives none
bool boolean(Tokenizer& t, bool& out);
// A string left as it is written: `literal` views it in the text, both quotes included.
bool literal_string(Tokenizer& t, std::string_view& literal);
// The same for a string or null; null gives an empty view.
bool optional_literal_string(Tokenizer& t, std::string_view& literal);

// The members of an object: `member(key)` reads each value. `key` is the caller's buffer.
template <class F>
bool object_members(Tokenizer& t, std::string& key, F&& member) {
  t.skip_ws();
  if (!t.take('{')) return false;
  t.skip_ws();
  if (t.take('}')) return true;
  while (true) {
    t.skip_ws();
    if (!t.take('"')) return false;
    key.clear();
    if (!t.string(key)) return false;
    t.skip_ws();
    if (!t.take(':')) return false;
    if (!member(key)) return false;
    t.skip_ws();
    if (t.take('}')) return true;
    if (!t.take(',')) return false;
  }
}

// The items of a list: `item()` reads each one.
template <class F>
bool list_items(Tokenizer& t, F&& item) {
  t.skip_ws();
  if (!t.take('[')) return false;
  t.skip_ws();
  if (t.take(']')) return true;
  while (true) {
    if (!item()) return false;
    t.skip_ws();
    if (t.take(']')) return true;
    if (!t.take(',')) return false;
  }
}

// A record's object form read by its table: fields by exact name, other keys passed over,
// none given twice, the required ones present. False for anything else.
template <class R, std::size_t N>
bool record(Tokenizer& t, int enclosing, std::string& key, const RecordField<R> (&fields)[N], R& out) {
  static_assert(N <= 32, "a field is noted by its bit");
  unsigned seen = 0;
  const bool ok = object_members(t, key, [&](const std::string& k) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != k) continue;
      const unsigned bit = 1u << i;
      if (seen & bit) return false;
      seen |= bit;
      return fields[i].text(t, enclosing + 1, out);
    }
    return skip_value(t, enclosing + 1);
  });
  if (!ok) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !(seen & (1u << i))) return false;
  }
  return true;
}

// The array form: exactly one value per field, in the table's order.
template <class R, std::size_t N>
bool record_values(Tokenizer& t, int enclosing, const RecordField<R> (&fields)[N], R& out) {
  t.skip_ws();
  if (!t.take('[')) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) {
      t.skip_ws();
      if (!t.take(',')) return false;
    }
    if (!fields[i].text(t, enclosing + 1, out)) return false;
  }
  t.skip_ws();
  return t.take(']');
}

// ---- the same records read from a checked text, their faults worded ----
// (a CheckedText's value read again: its JSON is sound). Each fault is worded exactly as
// the tree readers word it for the tree of the same text: the value of a field that is
// not in its plain form is read again as a tree and given to the field's tree reader.

// A JSON fault, which a checked text does not have.
inline Cause broken(const Tokenizer& t) { return t.error().empty() ? Cause("invalid JSON") : t.error(); }

// The fault of the value at `start`, `depth` containers deep, as `tree(doc, value)` words
// it (none when it takes the value); the tokenizer stops right after the value.
template <class Tree>
std::optional<Cause> word_value(Tokenizer& t, std::size_t start, int depth, Tree&& tree) {
  t.seek(start);
  auto doc = parse_value(t, depth);
  if (!doc) return broken(t);
  return tree(*doc, doc->root);
}

// read_record for a record of a checked text, `enclosing` containers deep (`key` is the
// caller's buffer). Every field of the table needs its tree reader.
template <class R, std::size_t N>
std::optional<Cause> read_record(Tokenizer& t, int enclosing, std::string& key, std::string_view record,
                                 const RecordField<R> (&fields)[N], R& out) {
  static_assert(N <= 32, "a field is noted by its bit");
  auto read_field = [&](std::size_t i) -> std::optional<Cause> {
    t.skip_ws();
    const std::size_t at = t.offset();
    if (fields[i].text(t, enclosing + 1, out)) return std::nullopt;
    return word_value(t, at, enclosing + 1, [&](const Doc& d, const Json& v) { return fields[i].tree(d, v, out); });
  };
  t.skip_ws();
  const std::size_t start = t.offset();
  if (t.take('[')) {
    const auto short_by = [&](std::size_t n) {
      return invalid_length(n, std::string(record) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements"));
    };
    t.skip_ws();
    if (t.take(']')) return short_by(0);
    for (std::size_t i = 0; i < N; ++i) {
      if (auto cause = read_field(i)) return cause;
      t.skip_ws();
      if (t.take(']')) return i + 1 < N ? std::optional<Cause>(short_by(i + 1)) : std::nullopt;
      if (!t.take(',')) return broken(t);
    }
    std::size_t count = N;  // the tree's error counts them all
    while (true) {
      if (!skip_value(t, enclosing + 1)) return broken(t);
      ++count;
      t.skip_ws();
      if (t.take(']')) return invalid_length(count, "fewer elements in array");
      if (!t.take(',')) return broken(t);
    }
  }
  if (!t.take('{')) {
    return word_value(t, start, enclosing,
                      [&](const Doc&, const Json& v) -> std::optional<Cause> { return invalid_type(v, record); });
  }
  // The tree meets the fields in the order they first appear, a repeated one as refused
  // there: after a fault the rest is still read, for a field given again.
  unsigned seen = 0, repeated = 0;
  std::size_t order[N];
  std::size_t appeared = 0;
  std::size_t faulted = N;
  std::optional<Cause> fault;
  t.skip_ws();
  if (!t.take('}')) {
    while (true) {
      t.skip_ws();
      if (!t.take('"')) return broken(t);
      key.clear();
      if (!t.string(key)) return broken(t);
      t.skip_ws();
      if (!t.take(':')) return broken(t);
      std::size_t i = 0;
      while (i < N && fields[i].name != key) ++i;
      const unsigned bit = i < N ? 1u << i : 0;
      if (bit && (seen & bit)) {
        repeated |= bit;
      } else if (bit) {
        seen |= bit;
        order[appeared++] = i;
      }
      if (bit && !(repeated & bit) && !fault && !repeated) {
        if ((fault = read_field(i))) faulted = i;
      } else if (!skip_value(t, enclosing + 1)) {
        return broken(t);
      }
      t.skip_ws();
      if (t.take('}')) break;
      if (!t.take(',')) return broken(t);
    }
  }
  for (std::size_t k = 0; k < appeared; ++k) {
    const std::size_t i = order[k];
    if (repeated & (1u << i)) return duplicate_field(fields[i].name);
    if (i == faulted) return fault;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !(seen & (1u << i))) return missing_field(fields[i].name);
  }
  return std::nullopt;
}

// read_list for a list of a checked text: `item()` reads each item, `enclosing + 1` deep.
template <class Item>
std::optional<Cause> read_list(Tokenizer& t, int enclosing, Item&& item) {
  t.skip_ws();
  const std::size_t start = t.offset();
  if (!t.take('[')) {
    return word_value(t, start, enclosing,
                      [](const Doc&, const Json& v) -> std::optional<Cause> { return invalid_type(v, "a sequence"); });
  }
  t.skip_ws();
  if (t.take(']')) return std::nullopt;
  while (true) {
    if (auto cause = item()) return cause;
    t.skip_ws();
    if (t.take(']')) return std::nullopt;
    if (!t.take(',')) return broken(t);
  }
}

// Notes a field; false when it was given already (the general reader refuses that).
inline bool first_time(unsigned& seen, unsigned field) {
  if (seen & field) return false;
  seen |= field;
  return true;
}

}  // namespace text

template <>
struct ValueReader<std::string> {
  static Read<std::string> tree(const Doc&, const Json& v) { return read_string(v); }
  static bool text(Tokenizer& t, int, std::string& out) { return text::string(t, out); }
};
template <>
struct ValueReader<std::optional<std::string>> {
  static Read<std::optional<std::string>> tree(const Doc&, const Json& v) { return read_optional_string(v); }
  static bool text(Tokenizer& t, int, std::optional<std::string>& out) { return text::optional_string(t, out); }
};
template <>
struct ValueReader<bool> {
  static Read<bool> tree(const Doc&, const Json& v) { return read_bool(v); }
  static bool text(Tokenizer& t, int, bool& out) { return text::boolean(t, out); }
};
// A string left as written (text only).
template <>
struct ValueReader<std::string_view> {
  static bool text(Tokenizer& t, int, std::string_view& out) { return text::literal_string(t, out); }
};
// A string or null left as written (text only): null gives an empty view.
struct OptionalLiteral {
  static bool text(Tokenizer& t, int, std::string_view& out) { return text::optional_literal_string(t, out); }
};

}  // namespace corvane::json
