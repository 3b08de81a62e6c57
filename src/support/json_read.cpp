#include "support/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "support/json_bytes.hpp"
#include "support/unicode.hpp"

namespace corvane::json {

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

Doc::~Doc() { release_tree(root); }

bool Doc::duplicated(const Json& object, std::string_view key) const {
  if (dups_.empty() || !object.is_object()) return false;
  auto it = dups_.find(&object.get_ref<const Json::object_t&>());
  if (it == dups_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

void Doc::note_duplicate(const Json& object, std::string key) {
  // Object storage is heap-allocated and keeps its address when the Json moves.
  dups_[&object.get_ref<const Json::object_t&>()].push_back(std::move(key));
}

// ---- tokens -----------------------------------------------------------------

std::string Tokenizer::at(std::size_t index, std::string_view what) const {
  std::size_t line = 1, start = 0;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      start = k + 1;
    }
  }
  return fmt::format("{} at line {} column {}", what, line, index - start);
}

bool Tokenizer::literal(std::string_view word, Json value, Json& out) {
  ++i_;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (eof()) return fail_here("EOF while parsing a value");
    if (s_[i_] != word[k]) {
      ++i_;
      return fail_here("expected ident");
    }
    ++i_;
  }
  out = std::move(value);
  return true;
}

bool Tokenizer::number(Json& out) {
  const std::size_t start = i_;
  bool neg = false;
  if (s_[i_] == '-') {
    neg = true;
    ++i_;
  }
  if (eof()) return fail_here("EOF while parsing a value");
  if (s_[i_] == '0') {
    ++i_;
    if (!eof() && s_[i_] >= '0' && s_[i_] <= '9') return fail_next("invalid number");
  } else if (s_[i_] >= '1' && s_[i_] <= '9') {
    while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  } else {
    return fail_next("invalid number");
  }
  bool is_float = false;
  if (!eof() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    if (eof()) return fail_here("EOF while parsing a value");
    if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_next("invalid number");
    while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (eof()) return fail_here("EOF while parsing a value");
    if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_next("invalid number");
    while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  const char* b = s_.data() + start;
  const char* e = s_.data() + i_;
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
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    bool tiny = false;
    for (const char* p = b; p < e; ++p) {
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < e && p[1] == '-';
        break;
      }
    }
    if (!tiny) return fail_here("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || std::isinf(d)) {
    return fail_here("number out of range");
  }
  out = Json(d);
  return true;
}

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Reads four hex digits after "\u"; i_ is at the first digit.
bool Tokenizer::hex4(unsigned& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (eof()) return fail_here("EOF while parsing a string");
    int h = hexval(s_[i_]);
    ++i_;
    if (h < 0) return fail_here("invalid escape");
    out = out * 16 + static_cast<unsigned>(h);
  }
  return true;
}

bool Tokenizer::string(std::string& out) {
  // Escapes always yield valid UTF-8, so the text is valid exactly when every raw run
  // between them is; it is checked run by run and refused at the closing quote.
  bool invalid = false;
  const char* p = s_.data();
  const std::size_t size = s_.size();
  {
    // Room for the whole text at once (its unescaped form is never longer than the raw one):
    // large texts are not moved again and again as they grow.
    std::size_t k = i_;
    while (k < size) {
      while (k + 8 <= size && !bytes::quotes(bytes::load(p + k))) k += 8;
      if (k >= size || p[k] == '"') break;
      k += p[k] == '\\' ? 2 : 1;
    }
    out.reserve(out.size() + std::min(k, size) - i_);
  }
  while (true) {
    const std::size_t run = i_;
    std::uint64_t high = 0;
    while (i_ + 8 <= size) {
      const std::uint64_t w = bytes::load(p + i_);
      if (bytes::specials(w)) break;
      high |= w;
      i_ += 8;
    }
    while (i_ < size) {
      unsigned char ch = static_cast<unsigned char>(p[i_]);
      if (ch == '"' || ch == '\\' || ch < 0x20) break;
      high |= ch;
      ++i_;
    }
    const std::string_view piece = s_.substr(run, i_ - run);
    if (bytes::non_ascii(high) && !invalid && !unicode::is_valid_utf8(piece)) invalid = true;
    out.append(piece);
    if (eof()) return fail_here("EOF while parsing a string");
    unsigned char ch = static_cast<unsigned char>(s_[i_]);
    if (ch == '"') {
      ++i_;
      if (invalid) return fail_here("invalid unicode code point");
      return true;
    }
    if (ch < 0x20) {
      ++i_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;  // backslash
    if (eof()) return fail_here("EOF while parsing a string");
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
            if (!o_.replace_lone_surrogates) return fail_here("lone leading surrogate in hex escape");
            i_ = save;  // the following escape is read on its own
            unicode::append_utf8(out, 0xFFFD);
            break;
          }
          if (!o_.replace_lone_surrogates) {
            if (eof()) return fail_here("EOF while parsing a string");
            return fail_here("unexpected end of hex escape");
          }
          unicode::append_utf8(out, 0xFFFD);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (!o_.replace_lone_surrogates) return fail_here("lone leading surrogate in hex escape");
          unicode::append_utf8(out, 0xFFFD);
        } else {
          unicode::append_utf8(out, cp);
        }
        break;
      }
      default: return fail_here("invalid escape");
    }
  }
}

// ---- the tree ----------------------------------------------------------------

namespace {

class TreeReader {
 public:
  TreeReader(Tokenizer& t, Doc& doc) : t_(t), doc_(doc) {}

  bool value(Json& out, int depth) {
    t_.skip_ws();
    if (t_.eof()) return t_.fail_next("EOF while parsing a value");
    char c = t_.peek();
    switch (c) {
      case 'n': return t_.literal("null", Json(nullptr), out);
      case 't': return t_.literal("true", Json(true), out);
      case 'f': return t_.literal("false", Json(false), out);
      case '"': {
        t_.bump();
        std::string str;
        if (!t_.string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return t_.number(out);
        return t_.fail_next("expected value");
    }
  }

 private:
  bool enter(int& depth) {
    if (--depth <= 0) return t_.fail_next("recursion limit exceeded");
    return true;
  }

  bool array(Json& out, int depth) {
    if (!enter(depth)) return false;
    t_.bump();
    out = Json::array();
    t_.skip_ws();
    if (t_.eof()) return t_.fail_next("EOF while parsing a list");
    if (t_.take(']')) return true;
    while (true) {
      Json item;
      try {
        if (!value(item, depth)) return false;
        out.push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        // Each level empties what it built, so no destructor on the way out allocates.
        release_tree(item);
        release_tree(out);
        throw;
      }
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing a list");
      if (t_.take(']')) return true;
      if (!t_.take(',')) return t_.fail_next("expected `,` or `]`");
      t_.skip_ws();
      if (!t_.eof() && t_.peek() == ']') return t_.fail_next("trailing comma");
    }
  }

  bool object(Json& out, int depth) {
    if (!enter(depth)) return false;
    t_.bump();
    out = Json::object();
    t_.skip_ws();
    if (t_.eof()) return t_.fail_next("EOF while parsing an object");
    if (t_.take('}')) return true;
    while (true) {
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (t_.peek() != '"') {
        if (t_.peek() == '}') return t_.fail_next("trailing comma");
        return t_.fail_next("key must be a string");
      }
      t_.bump();
      std::string key;
      if (!t_.string(key)) return false;
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (!t_.take(':')) return t_.fail_next("expected `:`");
      Json item;
      try {
        if (!value(item, depth)) return false;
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
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (t_.take('}')) return true;
      if (!t_.take(',')) return t_.fail_next("expected `,` or `}`");
    }
  }

  Tokenizer& t_;
  Doc& doc_;
};

}  // namespace

Result<Doc> parse_value(Tokenizer& tokens, int outer_levels) {
  Doc doc;
  Json v;
  if (!TreeReader(tokens, doc).value(v, tokens.options().max_depth - outer_levels)) return fail(tokens.error());
  doc.root = std::move(v);
  return doc;
}

Result<Doc> parse(std::string_view text, const ParseOptions& options) {
  Tokenizer tokens(text, options);
  if (options.allow_bom) tokens.skip_bom();
  auto doc = parse_value(tokens, 0);
  if (!doc) return doc;
  tokens.skip_ws();
  if (!tokens.eof()) {
    tokens.fail_next("trailing characters");
    return fail(tokens.error());
  }
  return doc;
}

}  // namespace corvane::json
