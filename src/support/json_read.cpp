#include "support/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <new>
#include <unordered_map>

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

// The form of a number, its value not read: i_ moves past it.
bool Tokenizer::number_form(NumberForm& form) {
  form.start = i_;
  if (s_[i_] == '-') {
    form.negative = true;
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
  if (!eof() && s_[i_] == '.') {
    form.is_float = true;
    ++i_;
    if (eof()) return fail_here("EOF while parsing a value");
    if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_next("invalid number");
    while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    form.is_float = true;
    ++i_;
    if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (eof()) return fail_here("EOF while parsing a value");
    if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_next("invalid number");
    while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  return true;
}

namespace {

// Whether a number of sound form that no double holds lies above the range (else it lies
// below the smallest subnormal). Decided by its true magnitude: the power of ten of its
// first nonzero digit, where it stands among the digits, plus the exponent.
bool above_range(std::string_view text) {
  std::size_t k = text[0] == '-' ? 1 : 0;
  std::int64_t power = -1;  // of the digit before the first, counted from the point
  bool seen = false;        // a nonzero digit
  for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
    if (seen) ++power;
    else if (text[k] != '0') seen = true, power = 0;
  }
  if (k < text.size() && text[k] == '.') {
    std::int64_t place = 0;
    for (++k; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
      --place;
      if (!seen && text[k] != '0') seen = true, power = place;
    }
  }
  if (!seen) return false;  // zero: never out of range
  std::int64_t exponent = 0;
  if (k < text.size()) {  // 'e' or 'E'
    ++k;
    bool minus = false;
    if (text[k] == '+' || text[k] == '-') minus = text[k++] == '-';
    constexpr std::int64_t kFar = std::int64_t(1) << 40;  // past any count of digits
    for (; k < text.size(); ++k) exponent = std::min(kFar, exponent * 10 + (text[k] - '0'));
    if (minus) exponent = -exponent;
  }
  return power + exponent >= 0;
}

}  // namespace

bool Tokenizer::number(Json& out) {
  NumberForm form;
  if (!number_form(form)) return false;
  const char* b = s_.data() + form.start;
  const char* e = s_.data() + i_;
  if (!form.is_float) {
    if (form.negative) {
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
    // Below the smallest subnormal reads as zero, whichever way it is written; above the
    // largest double is out of range, or kept as an infinity where the options say so.
    if (above_range(std::string_view(b, std::size_t(e - b)))) {
      if (!o_.keep_out_of_range) return fail_here("number out of range");
      d = HUGE_VAL;
    } else {
      d = 0.0;
    }
    if (form.negative) d = -d;
  } else if (r.ec != std::errc() || std::isinf(d)) {
    return fail_here("number out of range");
  }
  out = Json(d);
  return true;
}

// Reads four hex digits after "\u"; i_ is at the first digit.
bool Tokenizer::hex4(unsigned& out) {
  if (i_ + 4 <= s_.size() && bytes::hex4(s_.data() + i_, out)) {
    i_ += 4;
    return true;
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (eof()) return fail_here("EOF while parsing a string");
    int h = bytes::hex_value(s_[i_]);
    ++i_;
    if (h < 0) return fail_here("invalid escape");
    out = out * 16 + static_cast<unsigned>(h);
  }
  return true;
}

namespace {

void append_code_point(std::string& out, unsigned cp) {
  char b[4];
  out.append(b, bytes::put_utf8(b, cp));
}

// Where scan_string puts what it reads: the text itself. A string without escapes is one
// run, appended at once. One with escapes is put together in the scratch text and appended
// whole at its end, so the output grows once, to its size; past kScratch it is written
// straight into the output, with room for the whole string made at once.
struct KeptText {
  static constexpr std::size_t kScratch = 1 << 16;
  std::string& out;
  std::string& scratch;
  bool direct = false;
  bool kept = false;  // the scratch holds this string's text (it may hold an older one before)
  std::string& target() { return direct ? out : scratch; }
  void whole(std::string_view part) { out.append(part); }
  // The run before the first escape; `rest()` is the raw length of what follows it.
  template <class Rest>
  void first(std::string_view part, Rest&& rest) {
    if (part.size() > kScratch) {
      out.reserve(out.size() + part.size() + rest());
      out.append(part);
      direct = true;
    } else {
      scratch.assign(part);
      kept = true;
    }
  }
  void run(std::string_view part) { target().append(part); }
  void unit(char c) { target() += c; }
  void code_point(unsigned cp) { append_code_point(target(), cp); }
  bool large() const { return kept && !direct && scratch.size() > kScratch; }
  void go_direct(std::size_t rest) {
    out.reserve(out.size() + scratch.size() + rest);
    out.append(scratch);
    scratch.clear();
    direct = true;
  }
  void close() {
    if (!direct) out.append(scratch);
  }
};

// ...or nothing, when the value is only checked and skipped.
struct SkippedText {
  bool large() const { return false; }
  void go_direct(std::size_t) {}
  void whole(std::string_view) {}
  template <class Rest>
  void first(std::string_view, Rest&&) {}
  void run(std::string_view) {}
  void unit(char) {}
  void code_point(unsigned) {}
  void close() {}
};

}  // namespace

// Raw length from i_ to the closing quote (or the end of the text).
std::size_t Tokenizer::written_length() const {
  const char* p = s_.data();
  const std::size_t size = s_.size();
  std::size_t k = i_;
  while (k < size) {
    k += bytes::quote_run(p + k, size - k);
    if (k >= size || p[k] == '"') break;
    k += 2;  // an escape's backslash and the character after it
  }
  return std::min(k, size) - i_;
}

bool Tokenizer::string(std::string& out) {
  if (utf8_known()) {
    const std::size_t start = i_;
    if (checked_string(out)) return true;
    i_ = start;
  }
  KeptText text{out, scratch_};
  return scan_string(text);
}

// A string of a text whose UTF-8 is valid: its bytes above ASCII need no look, so it is
// only decoded, with a cursor into the scratch text. Gives up (false, nothing taken) on a
// string that decodes to more than the scratch holds, or on anything but a plain run and
// sound escapes (a control character, a bad escape, the end of the text); scan_string then
// reads it and words the fault.
bool Tokenizer::checked_string(std::string& out) {
  constexpr std::size_t kMax = KeptText::kScratch;
  const char* p = s_.data();
  const std::size_t size = s_.size();
  std::size_t k = i_;
  std::size_t n = bytes::plain_run(p + k, size - k, false);
  if (k + n >= size) return false;
  if (p[k + n] == '"') {
    out.append(p + k, n);
    i_ = k + n + 1;
    return true;
  }
  if (scratch_.size() < kMax + 8) scratch_.resize(kMax + 8);  // a run and one escape past kMax fit
  char* b = scratch_.data();
  std::size_t w = 0;
  while (true) {
    if (w + n > kMax) return false;
    std::memcpy(b + w, p + k, n);
    w += n;
    k += n;
    if (p[k] == '"') {
      out.append(b, w);
      i_ = k + 1;
      return true;
    }
    if (p[k] != '\\' || k + 1 >= size) return false;
    switch (p[k + 1]) {
      case '"': b[w++] = '"'; break;
      case '\\': b[w++] = '\\'; break;
      case '/': b[w++] = '/'; break;
      case 'b': b[w++] = '\b'; break;
      case 'f': b[w++] = '\f'; break;
      case 'n': b[w++] = '\n'; break;
      case 'r': b[w++] = '\r'; break;
      case 't': b[w++] = '\t'; break;
      case 'u': {
        unsigned cp = 0;
        if (k + 6 > size || !bytes::hex4(p + k + 2, cp)) return false;
        k += 4;  // the digits; the two characters of "\u" are passed below
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo = 0;
          if (k + 8 <= size && p[k + 2] == '\\' && p[k + 3] == 'u' && bytes::hex4(p + k + 4, lo) && lo >= 0xDC00 &&
              lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            k += 6;
          } else {
            if (!o_.replace_lone_surrogates) return false;
            cp = 0xFFFD;  // what follows is read on its own
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (!o_.replace_lone_surrogates) return false;
          cp = 0xFFFD;
        }
        w += bytes::put_utf8(b + w, cp);
        break;
      }
      default: return false;
    }
    k += 2;
    n = bytes::plain_run(p + k, size - k, false);
    if (k + n >= size) return false;
  }
}

bool Tokenizer::skip_string() {
  if (o_.checked_json()) {  // sound already: only its end is wanted
    i_ = std::min(s_.size(), i_ + written_length() + 1);
    return true;
  }
  SkippedText text;
  return scan_string(text);
}

// Escapes always yield valid UTF-8, so the text is valid exactly when every raw run
// between them is; a run is checked only when it holds a byte above ASCII, and the
// text is refused at the closing quote.
template <class Text>
bool Tokenizer::scan_string(Text& text) {
  const char* p = s_.data();
  const std::size_t size = s_.size();
  bool first_run = true;
  bool invalid = false;
  while (true) {
    if (text.large()) text.go_direct(written_length());
    const std::size_t run = i_;
    unsigned high = 0;
    i_ += bytes::string_run(p + i_, size - i_, high);
    const std::string_view piece = s_.substr(run, i_ - run);
    if (high && !invalid && !utf8_known() && !unicode::is_valid_utf8(piece)) invalid = true;
    if (eof()) return fail_here("EOF while parsing a string");
    unsigned char ch = static_cast<unsigned char>(s_[i_]);
    if (ch == '"') {
      ++i_;
      if (invalid) return fail_here("invalid unicode code point");
      if (first_run) {
        text.whole(piece);
      } else {
        text.run(piece);
        text.close();
      }
      return true;
    }
    if (first_run) {
      text.first(piece, [this] { return written_length(); });
    } else {
      text.run(piece);
    }
    first_run = false;
    if (ch < 0x20) {
      ++i_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;  // backslash
    if (eof()) return fail_here("EOF while parsing a string");
    char esc = s_[i_++];
    switch (esc) {
      case '"': text.unit('"'); break;
      case '\\': text.unit('\\'); break;
      case '/': text.unit('/'); break;
      case 'b': text.unit('\b'); break;
      case 'f': text.unit('\f'); break;
      case 'n': text.unit('\n'); break;
      case 'r': text.unit('\r'); break;
      case 't': text.unit('\t'); break;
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
              text.code_point(0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
              break;
            }
            if (!o_.replace_lone_surrogates) return fail_here("lone leading surrogate in hex escape");
            i_ = save;  // the following escape is read on its own
            text.code_point(0xFFFD);
            break;
          }
          if (!o_.replace_lone_surrogates) {
            if (eof()) return fail_here("EOF while parsing a string");
            return fail_here("unexpected end of hex escape");
          }
          text.code_point(0xFFFD);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (!o_.replace_lone_surrogates) return fail_here("lone leading surrogate in hex escape");
          text.code_point(0xFFFD);
        } else {
          text.code_point(cp);
        }
        break;
      }
      default: return fail_here("invalid escape");
    }
  }
}

// ---- the tree ----------------------------------------------------------------

namespace {

// The members of an object being read, found by key. An ordered object is searched member
// by member; past a few dozen members an index of the keys' hashes keeps the reading of a
// large object linear instead of quadratic.
class MemberIndex {
 public:
  using Members = Json::object_t::Container;  // the plain vector under the ordered object

  Json* find(Members& members, const std::string& key) {
    if (members.size() < kIndexFrom) {
      for (auto& m : members) {
        if (m.first == key) return &m.second;
      }
      return nullptr;
    }
    if (by_hash_.empty()) {
      for (std::size_t k = 0; k < members.size(); ++k) by_hash_.emplace(hash(members[k].first), k);
    }
    auto [from, to] = by_hash_.equal_range(hash(key));
    for (auto it = from; it != to; ++it) {
      if (members[it->second].first == key) return &members[it->second].second;
    }
    return nullptr;
  }
  // Appends a member whose key find() did not find.
  void add(Members& members, std::string key, Json value) {
    if (members.size() == members.capacity()) grow(members);
    members.emplace_back(std::move(key), std::move(value));
    if (!by_hash_.empty()) by_hash_.emplace(hash(members.back().first), members.size() - 1);
  }

 private:
  // The vector's own growth copies every value, whole subtrees included: a member's key is
  // const, so moving a member might throw. Here the values are moved and only keys copied.
  static void grow(Members& members) {
    Members larger;
    larger.reserve(std::max<std::size_t>(4, members.capacity() * 2));
    try {
      for (auto& m : members) larger.emplace_back(m.first, std::move(m.second));
    } catch (const std::bad_alloc&) {
      for (std::size_t k = 0; k < larger.size(); ++k) members[k].second = std::move(larger[k].second);
      throw;
    }
    members.swap(larger);
  }

  static constexpr std::size_t kIndexFrom = 32;
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::unordered_multimap<std::size_t, std::size_t> by_hash_;
};

// Reads one value: into a tree (kBuild), or only checking it, with the same faults at the
// same places.
template <bool kBuild>
class Reader {
 public:
  Reader(Tokenizer& t, Doc& doc) : t_(t), doc_(doc) {}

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
        if constexpr (!kBuild) return t_.skip_string();
        std::string str;
        if (!t_.string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          // A number passed over in a store file is not evaluated: only its form counts.
          if constexpr (!kBuild) {
            if (t_.options().keep_out_of_range) {
              Tokenizer::NumberForm form;
              return t_.number_form(form);
            }
          }
          return t_.number(out);
        }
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
    if constexpr (kBuild) out = Json::array();
    t_.skip_ws();
    if (t_.eof()) return t_.fail_next("EOF while parsing a list");
    if (t_.take(']')) return true;
    while (true) {
      Json item;
      try {
        if (!value(item, depth)) return false;
        if constexpr (kBuild) out.push_back(std::move(item));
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
    if constexpr (kBuild) out = Json::object();
    MemberIndex index;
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
      if (!(kBuild ? t_.string(key) : t_.skip_string())) return false;
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (!t_.take(':')) return t_.fail_next("expected `:`");
      Json item;
      try {
        if (!value(item, depth)) return false;
        if constexpr (kBuild) {
          auto& members = static_cast<MemberIndex::Members&>(out.get_ref<Json::object_t&>());
          if (Json* given = index.find(members, key)) {
            release_tree(*given);
            *given = std::move(item);
            doc_.note_duplicate(out, std::move(key));
          } else {
            index.add(members, std::move(key), std::move(item));
          }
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
  if (!Reader<true>(tokens, doc).value(v, tokens.options().max_depth - outer_levels)) return fail(tokens.error());
  doc.root = std::move(v);
  return doc;
}

bool skip_value(Tokenizer& tokens, int outer_levels) {
  Doc unused;
  Json scalar;  // numbers and literals land here; they need no allocation
  return Reader<false>(tokens, unused).value(scalar, tokens.options().max_depth - outer_levels);
}

// Walks a text as Reader<false> does, with the same faults at the same places, indexing the
// members of the outer objects on the way.
class TextIndexer {
 public:
  TextIndexer(Tokenizer& t, CheckedText& out, int levels) : t_(t), out_(out), levels_(levels) {}

  bool value(TextValue& v, int depth, int level) {
    t_.skip_ws();
    const std::size_t from = t_.offset();
    v.depth = level;
    if (level < levels_ && !t_.eof() && t_.peek() == '{') {
      if (!object(v, depth, level)) return false;
    } else {
      Doc unused;
      Json scalar;
      if (!Reader<false>(t_, unused).value(scalar, depth)) return false;
    }
    v.text = text_.substr(from, t_.offset() - from);
    return true;
  }

  std::string_view text_;

 private:
  bool object(TextValue& v, int depth, int level) {
    if (--depth <= 0) return t_.fail_next("recursion limit exceeded");
    t_.bump();
    v.object = static_cast<int>(out_.objects_.size());
    out_.objects_.emplace_back();
    t_.skip_ws();
    if (t_.eof()) return t_.fail_next("EOF while parsing an object");
    if (t_.take('}')) return true;
    std::string key;
    while (true) {
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (t_.peek() != '"') {
        if (t_.peek() == '}') return t_.fail_next("trailing comma");
        return t_.fail_next("key must be a string");
      }
      t_.bump();
      key.clear();
      if (!t_.string(key)) return false;
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (!t_.take(':')) return t_.fail_next("expected `:`");
      TextValue item;
      if (!value(item, depth, level + 1)) return false;
      out_.objects_[static_cast<std::size_t>(v.object)].insert_or_assign(key, item);
      t_.skip_ws();
      if (t_.eof()) return t_.fail_next("EOF while parsing an object");
      if (t_.take('}')) return true;
      if (!t_.take(',')) return t_.fail_next("expected `,` or `}`");
    }
  }

  Tokenizer& t_;
  CheckedText& out_;
  int levels_;
};

Result<CheckedText> CheckedText::check(std::string_view text, int levels, const ParseOptions& options) {
  CheckedText out;
  out.options_ = options;
  out.options_.checked_json_ = false;  // this is the check
  out.reread_ = options;
  out.reread_.checked_json_ = true;
  Tokenizer tokens(text, out.options_);
  if (options.allow_bom) tokens.skip_bom();
  TextIndexer indexer(tokens, out, levels);
  indexer.text_ = text;
  if (!indexer.value(out.root_, options.max_depth, 0)) return fail(tokens.error());
  tokens.skip_ws();
  if (!tokens.eof()) {
    tokens.fail_next("trailing characters");
    return fail(tokens.error());
  }
  return out;
}

const TextValue* CheckedText::member(const TextValue& object, std::string_view key) const {
  if (object.object < 0) return nullptr;
  const Members& members = objects_[static_cast<std::size_t>(object.object)];
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

Result<Doc> CheckedText::tree(const TextValue& v) const {
  Tokenizer tokens(v.text, reread_);
  return parse_value(tokens, v.depth);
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
