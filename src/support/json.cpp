/*
 * Parses JSON text into a Doc with a strict recursive-descent Parser and writes Json values back
 * as compact or indented text. The parser tracks one position for messages in "at line L column C"
 * form and a depth budget per nesting level. For repeated object keys it keeps the last value and
 * records the key in the Doc, which read_record later turns into a duplicate-field error.
 * release_tree empties trees from the leaves up and is used by Doc's destructor and when
 * allocation fails mid-parse. The read_* helpers and message builders word failures as "invalid
 * type: ..., expected ...".
 */
#include "support/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "support/unicode.hpp"

namespace corvane::json {

// Duplicates are looked up by the address of the object's storage, so only the very object the
// parser filled matches; a copy of it has other storage and reports none.
bool Doc::duplicated(const Json& object, std::string_view key) const {
  if (dups_.empty() || !object.is_object()) return false;
  auto it = dups_.find(&object.get_ref<const Json::object_t&>());
  if (it == dups_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

Doc::~Doc() { release_tree(root); }

// Empties every container from the back, each child before it is removed, so every node is
// destroyed with nothing left inside it. Recursion goes as deep as the tree, which the parser
// bounds with max_depth.
void release_tree(Json& value) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    while (!items.empty()) {
      release_tree(items.back());
      items.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    while (!members.empty()) {
      release_tree(members.back().second);
      members.pop_back();
    }
  }
}

void Doc::note_duplicate(const Json& object, std::string key) {
  // Object storage is heap-allocated and keeps its address when the Json moves.
  dups_[&object.get_ref<const Json::object_t&>()].push_back(std::move(key));
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& o, Doc& doc) : s_(text), o_(o), doc_(doc) {}

  Result<Json> run() {
    // A byte order mark is skipped only at the very start and only when allowed; anywhere else it
    // is an error.
    if (o_.allow_bom && s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    Json v;
    if (!value(v, o_.max_depth)) return fail(err_);
    skip_ws();
    // Anything but whitespace after the top value fails the whole parse.
    if (i_ < s_.size()) return fail(peek_error("trailing characters"));
    return v;
  }

 private:
  std::string_view s_;
  const ParseOptions& o_;
  Doc& doc_;
  std::size_t i_ = 0;
  std::string err_;

  std::string at(std::size_t index, std::string_view what) const {
    std::size_t line = 1, start = 0;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    return fmt::format("{} at line {} column {}", what, line, index - start);
  }
  // Error at the next, not yet consumed, character.
  std::string peek_error(std::string_view what) const { return at(std::min(s_.size(), i_ + 1), what); }
  // Error after the consumed characters.
  std::string here_error(std::string_view what) const { return at(i_, what); }
  bool failed(std::string e) {
    err_ = std::move(e);
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool eof() const { return i_ >= s_.size(); }

  // depth is taken by value: each array or object uses up one unit of its own copy, and siblings
  // do not add up.
  bool value(Json& out, int depth) {
    skip_ws();
    if (eof()) return failed(peek_error("EOF while parsing a value"));
    char c = s_[i_];
    switch (c) {
      case 'n': return literal("null", Json(nullptr), out);
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case '"': {
        ++i_;
        std::string str;
        if (!string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return failed(peek_error("expected value"));
    }
  }

  // The switch already matched the first letter, so the loop starts at 1. A mismatching character
  // is consumed so the column points at it: "nul" is an EOF error, "nulx" is "expected ident".
  bool literal(std::string_view word, Json v, Json& out) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (eof()) return failed(here_error("EOF while parsing a value"));
      if (s_[i_] != word[k]) {
        ++i_;
        return failed(here_error("expected ident"));
      }
      ++i_;
    }
    out = std::move(v);
    return true;
  }

  bool number(Json& out) {
    const std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (eof()) return failed(here_error("EOF while parsing a value"));
    // A leading zero may not be followed by a digit: "0" and "0.5" are accepted, "01" is not.
    if (s_[i_] == '0') {
      ++i_;
      if (!eof() && s_[i_] >= '0' && s_[i_] <= '9') return failed(peek_error("invalid number"));
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return failed(peek_error("invalid number"));
    }
    bool is_float = false;
    if (!eof() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (eof()) return failed(here_error("EOF while parsing a value"));
      // A fraction and an exponent each need at least one digit: "1." and "1e+" fail.
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return failed(peek_error("invalid number"));
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (eof()) return failed(here_error("EOF while parsing a value"));
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return failed(peek_error("invalid number"));
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    // Integers are read as int64 when negative and uint64 otherwise; one that does not fit, such
    // as 20000000000000000000000, falls through and is read as a double.
    if (!is_float) {
      if (neg) {
        std::int64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          out = Json(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          out = Json(v);
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    // Out of range covers both too small and too large. It counts as underflow only when the
    // exponent is negative: "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" or a
    // 400-digit integer is an error.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      bool tiny = false;
      for (const char* p = b; p < e; ++p) {
        if (*p == 'e' || *p == 'E') {
          tiny = p + 1 < e && p[1] == '-';
          break;
        }
      }
      if (!tiny) return failed(here_error("number out of range"));
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || std::isinf(d)) {
      return failed(here_error("number out of range"));
    }
    out = Json(d);
    return true;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u"; i_ is at the first digit.
  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return failed(here_error("EOF while parsing a string"));
      int h = hexval(s_[i_]);
      ++i_;
      if (h < 0) return failed(here_error("invalid escape"));
      out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  // i_ is after the opening quote.
  bool string(std::string& out) {
    while (true) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        unsigned char ch = static_cast<unsigned char>(s_[i_]);
        if (ch == '"' || ch == '\\' || ch < 0x20) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (eof()) return failed(here_error("EOF while parsing a string"));
      unsigned char ch = static_cast<unsigned char>(s_[i_]);
      if (ch == '"') {
        ++i_;
        if (!unicode::is_valid_utf8(out)) return failed(here_error("invalid unicode code point"));
        return true;
      }
      if (ch < 0x20) {
        ++i_;
        return failed(here_error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      ++i_;  // backslash
      if (eof()) return failed(here_error("EOF while parsing a string"));
      char esc = s_[i_++];
      switch (esc) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate needs "\u" and a trailing one right after it.
            if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              const std::size_t save = i_;
              i_ += 2;
              unsigned lo = 0;
              if (!hex4(lo)) return false;
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                unicode::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                break;
              }
              if (!o_.replace_lone_surrogates) return failed(here_error("lone leading surrogate in hex escape"));
              // Back to the second backslash, so that escape is decoded on its own in the next
              // pass of the loop.
              i_ = save;  // the following escape is read on its own
              unicode::append_utf8(out, 0xFFFD);
              break;
            }
            if (!o_.replace_lone_surrogates) {
              if (eof()) return failed(here_error("EOF while parsing a string"));
              return failed(here_error("unexpected end of hex escape"));
            }
            unicode::append_utf8(out, 0xFFFD);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!o_.replace_lone_surrogates) return failed(here_error("lone leading surrogate in hex escape"));
            unicode::append_utf8(out, 0xFFFD);
          } else {
            unicode::append_utf8(out, cp);
          }
          break;
        }
        default: return failed(here_error("invalid escape"));
      }
    }
  }

  bool enter(int& depth) {
    // Decrements before checking: max_depth 3 accepts "[[1]]" but rejects "[[[1]]]", and max_depth
    // 1 rejects every array and object.
    if (--depth <= 0) return failed(peek_error("recursion limit exceeded"));
    return true;
  }

  bool array(Json& out, int depth) {
    if (!enter(depth)) return false;
    ++i_;
    out = Json::array();
    skip_ws();
    if (eof()) return failed(peek_error("EOF while parsing a list"));
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      Json item;
      // On bad_alloc this level empties both the item and the partial array before rethrowing, as
      // every enclosing level does in turn.
      try {
        if (!value(item, depth)) return false;
        out.push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        // Each level empties what it built, so no destructor on the way out allocates.
        release_tree(item);
        release_tree(out);
        throw;
      }
      skip_ws();
      if (eof()) return failed(peek_error("EOF while parsing a list"));
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return failed(peek_error("expected `,` or `]`"));
      ++i_;
      skip_ws();
      // A comma directly followed by ']' is rejected rather than read as the end of the list.
      if (!eof() && s_[i_] == ']') return failed(peek_error("trailing comma"));
    }
  }

  bool object(Json& out, int depth) {
    if (!enter(depth)) return false;
    ++i_;
    out = Json::object();
    skip_ws();
    if (eof()) return failed(peek_error("EOF while parsing an object"));
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_ws();
      if (eof()) return failed(peek_error("EOF while parsing an object"));
      if (s_[i_] != '"') {
        // After a comma only a quoted key may follow; '}' there is a trailing comma.
        if (s_[i_] == '}') return failed(peek_error("trailing comma"));
        return failed(peek_error("key must be a string"));
      }
      ++i_;
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (eof()) return failed(peek_error("EOF while parsing an object"));
      if (s_[i_] != ':') return failed(peek_error("expected `:`"));
      ++i_;
      Json item;
      try {
        if (!value(item, depth)) return false;
        // A repeated key keeps the later value: the earlier one is emptied and replaced, and the
        // key is recorded in the Doc for read_record.
        auto it = out.find(key);
        if (it != out.end()) {
          release_tree(*it);
          *it = std::move(item);
          doc_.note_duplicate(out, std::move(key));
        } else {
          out.emplace(std::move(key), std::move(item));
        }
      } catch (const std::bad_alloc&) {
        release_tree(item);
        release_tree(out);
        throw;
      }
      skip_ws();
      if (eof()) return failed(peek_error("EOF while parsing an object"));
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return failed(peek_error("expected `,` or `}`"));
      ++i_;
    }
  }
};

// Shortest round-trip digits, laid out as serde_json's float writer does
// (1.0, 0.1, 1e20, 1.5e-7, 100000.0).
void write_double(std::string& out, double d) {
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Scientific notation with the shortest digits that read back to the same value, e.g. "1.5e-07",
  // which gives digits "15" and exp10 -7.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  if (neg) out += '-';
  // Zero of either sign is written as "0.0", after the '-' for negative zero.
  if (digits == "0") {
    out += "0.0";
    return;
  }
  // An integral value up to 16 digits gets zeros and ".0": 100000 has digits "1" and kk 6, giving
  // "100000.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// The binary subtype that marks a prewritten text.
constexpr std::uint64_t kPrewritten = 0x4A;

// indent 0 gives compact output; a positive indent puts every member on its own line at
// indent*level spaces and the closing bracket on a line of its own.
void write_value(std::string& out, const Json& v, int indent, int level) {
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_double(out, v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(level + 1);
        write_value(out, item, indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(level + 1);
        write_string(out, it.key());
        out += indent > 0 ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += '}';
      break;
    }
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      // Binary values marked with the prewritten subtype are written verbatim, unchecked; any
      // other binary value is written as null.
      if (b.has_subtype() && b.subtype() == kPrewritten) {
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
      } else {
        out += "null";
      }
      break;
    }
    default: out += "null"; break;
  }
}

}  // namespace

// Wraps text to be copied into dump output as it is, so the caller must supply valid JSON.
Json prewritten(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPrewritten);
}

// Duplicate records are keyed by object storage addresses, which moving the root into the Doc
// keeps valid.
Result<Doc> parse(std::string_view text, const ParseOptions& options) {
  Doc doc;
  Parser p(text, options, doc);
  auto v = p.run();
  if (!v) return fail(v.error());
  doc.root = std::move(*v);
  return doc;
}

void write_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string valid;
  if (!unicode::is_valid_utf8(text)) {
    valid = unicode::to_valid_utf8(text);
    text = valid;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string dump(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string dump_pretty(const Json& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

// Rebuilds objects with keys inserted in byte order, recursively; arrays keep their order.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted_keys(v));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = sorted_keys(value.at(k));
  return out;
}

namespace {
// Rust's Debug form of a string: quoted, with the usual escapes.
std::string debug_string(const std::string& s) {
  std::string out = "\"";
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

// Names the kind of a value, with its content for scalars, for the "invalid type" and "invalid
// value" messages.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s;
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
  // Null reads as an absent value; any other type but a string is an error.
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
// Only unsigned integers up to 4294967295 fit. A larger one, e.g. 4294967296, or a negative
// integer is an invalid value; floats and every other type are an invalid type.
Read<std::uint32_t> read_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

// An array is read by position and must have exactly one element per field, optional ones
// included. An object is read by name: unknown keys are ignored and required fields must appear.
// The result marks which fields were present.
Read<std::vector<bool>> read_record(const Doc& doc, const Json& value, std::string_view record,
                                    std::span<const Field> fields) {
  std::vector<bool> present(fields.size(), false);
  if (value.is_array()) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k >= value.size()) {
        return std::unexpected(invalid_length(value.size(), fmt::format("{} with {} element{}", record,
                                                                        fields.size(), fields.size() == 1 ? "" : "s")));
      }
      if (auto cause = fields[k].read(value[k])) return std::unexpected(std::move(*cause));
      present[k] = true;
    }
    if (value.size() > fields.size()) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return present;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, record));
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].name != it.key()) continue;
      // Only a repeated key that names a field fails; repeated unknown keys pass.
      if (doc.duplicated(value, it.key())) return std::unexpected(duplicate_field(it.key()));
      if (auto cause = fields[k].read(it.value())) return std::unexpected(std::move(*cause));
      present[k] = true;
      break;
    }
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].required && !present[k]) return std::unexpected(missing_field(fields[k].name));
  }
  return present;
}

}  // namespace corvane::json
