#include "support/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/json_bytes.hpp"
#include "support/unicode.hpp"

namespace corvane::json {

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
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
  if (digits == "0") {
    out += "0.0";
    return;
  }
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

namespace {

// A prewritten text is an array of two: an empty binary of this subtype, which no JSON
// text reads into, then the text as a string, held without a copy.
constexpr std::uint64_t kPrewritten = 0x4A;

bool is_prewritten(const Json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_binary() || !v[1].is_string()) return false;
  const auto& mark = v[0].get_binary();
  return mark.has_subtype() && mark.subtype() == kPrewritten;
}

// The literal's size of a text of valid UTF-8: the runs between escapes as they stand,
// each escape two bytes or six.
std::size_t literal_size(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t size = n + 2;
  for (std::size_t k = 0;;) {
    k += bytes::plain_run(p + k, n - k, false);
    if (k >= n) break;
    const unsigned char c = static_cast<unsigned char>(p[k++]);
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    size += short_escape ? 1 : 5;
  }
  return size;
}

// Room for a long text's literal, and a little for what follows it, made at once: the
// output then never holds two copies of itself while it grows (an answer's text can be
// hundreds of megabytes).
void reserve_for_long_text(std::string& out, std::string_view text) {
  constexpr std::size_t kLong = std::size_t{1} << 20;
  if (text.size() < kLong || !unicode::is_valid_utf8(text)) return;
  const std::size_t size = literal_size(text);
  out.reserve(out.size() + size + size / 16 + 4096);
}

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
    case Json::value_t::string:
      reserve_for_long_text(out, v.get_ref<const std::string&>());
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      if (is_prewritten(v)) {
        out += v[1].get_ref<const std::string&>();
        break;
      }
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
    default: out += "null"; break;
  }
}

}  // namespace

Json prewritten(std::string text) {
  Json value = Json::array();
  value.push_back(Json::binary({}, kPrewritten));
  value.push_back(Json(std::move(text)));
  return value;
}

std::optional<std::string> take_prewritten(Json& value) {
  if (!is_prewritten(value)) return std::nullopt;
  std::string text = std::move(value[1].get_ref<std::string&>());
  value = nullptr;
  return text;
}

namespace {

// A literal of a text of valid UTF-8: the runs between what must be escaped are copied
// as they stand.
void write_literal(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t k = 0; k < size;) {
    k += bytes::plain_run(p + k, size - k, false);
    if (k >= size) break;
    unsigned char c = static_cast<unsigned char>(p[k]);
    out.append(text.substr(run, k - run));
    run = k + 1;
    ++k;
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

}  // namespace

// The whole text is checked at once (a vector scan) rather than sequence by sequence as
// the runs are copied: text past ASCII (accented letters) then costs no more than ASCII.
void write_string(std::string& out, std::string_view text) {
  if (unicode::is_valid_utf8(text)) {
    write_literal(out, text);
  } else {
    write_literal(out, unicode::to_valid_utf8(text));
  }
}

void write_checked_string(std::string& out, std::string_view text) { write_literal(out, text); }

std::size_t written_string_size(std::string_view text) {
  if (unicode::is_valid_utf8(text)) return literal_size(text);
  return literal_size(unicode::to_valid_utf8(text));
}

namespace {

// One code point of an escape, as write_literal writes it, into b; answers its length.
std::size_t put_escaped(char* b, unsigned cp) {
  static const char* hex = "0123456789abcdef";
  const auto two = [b](char c) {
    b[0] = '\\';
    b[1] = c;
    return std::size_t{2};
  };
  switch (cp) {
    case '"': return two('"');
    case '\\': return two('\\');
    case '\b': return two('b');
    case '\f': return two('f');
    case '\n': return two('n');
    case '\r': return two('r');
    case '\t': return two('t');
    default: break;
  }
  if (cp < 0x20) {
    std::memcpy(b, "\\u00", 4);
    b[4] = hex[cp >> 4];
    b[5] = hex[cp & 15];
    return 6;
  }
  return bytes::put_utf8(b, cp);
}

}  // namespace

// The runs between escapes are copied as they stand; each escape is decoded as the reader
// decodes it (a lone surrogate is U+FFFD, the checked text allowed it only so) and its code
// point written again as write_literal writes it.
void write_checked_literal(std::string& out, std::string_view literal) {
  const char* p = literal.data() + 1;
  const std::size_t n = literal.size() - 2;  // between the quotes
  out += '"';
  for (std::size_t k = 0;;) {
    const std::size_t run = bytes::plain_run(p + k, n - k, false);
    out.append(p + k, run);
    k += run;
    if (k + 1 >= n) break;  // a checked literal holds only escapes (a backslash and more) here
    const char e = p[k + 1];
    if (e != 'u') {
      if (e == '/') {
        out += '/';
      } else {
        out.append(p + k, 2);  // the other short escapes are written as they stand
      }
      k += 2;
      continue;
    }
    unsigned cp = 0;
    bytes::hex4(p + k + 2, cp);
    k += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 6 <= n && p[k] == '\\' && p[k + 1] == 'u') {
      unsigned lo = 0;
      if (bytes::hex4(p + k + 2, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        k += 6;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    char b[6];
    out.append(b, put_escaped(b, cp));
  }
  out += '"';
}

std::string dump(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

void dump_to(std::string& out, const Json& value) { write_value(out, value, 0, 0); }

std::string dump_pretty(const Json& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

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

}  // namespace corvane::json
