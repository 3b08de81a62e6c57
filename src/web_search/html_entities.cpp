/*
 * Decodes HTML character references into UTF-8 text. decode_html_references walks the input and,
 * at each "&", asks reference_at whether a complete numeric or named reference starts there; a
 * reference that does is replaced and skipped, and any other byte is copied as it is.
 */
#include "web_search/html_entities.hpp"

#include <algorithm>
#include <iterator>

#include "support/unicode.hpp"

namespace corvane::web_search {

namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
};

// std::lower_bound in reference_at needs these entries sorted ascending by name, compared byte by
// byte and case-sensitively.
constexpr Entity kEntities[] = {
#include "web_search/html_entities_table.inc"
};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int digit_value(char c, int radix) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < radix ? d : -1;
}

// Length of the reference starting at text[i] ("&...;") and its decoded text, or 0.
std::size_t reference_at(std::string_view text, std::size_t i, std::string& decoded) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    int radix = 10;
    if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) {
      radix = 16;
      ++j;
    }
    std::size_t start = j;
    std::uint32_t value = 0;
    while (j < text.size() && digit_value(text[j], radix) >= 0) {
      // Clamping at 0x110000 keeps the sum from overflowing on a long run of digits; the clamped
      // value is then refused below like any other code point out of range.
      value = std::min<std::uint32_t>(value * static_cast<std::uint32_t>(radix) +
                                          static_cast<std::uint32_t>(digit_value(text[j], radix)),
                                      0x110000);
      ++j;
    }
    if (j == start || j >= text.size() || text[j] != ';') return 0;
    // NUL, values past U+10FFFF and surrogates are refused, so "&#0;" or "&#xD800;" stays in the
    // output as written.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    decoded.clear();
    unicode::append_utf8(decoded, static_cast<char32_t>(value));
    return j + 1 - i;
  }
  std::size_t start = j;
  while (j < text.size() && is_alnum(text[j]) && j - start < 40) ++j;
  // Names are alphanumeric and stop at 40 characters; a name without its ";" (as in "&amp ") is
  // not decoded.
  if (j == start || j >= text.size() || text[j] != ';') return 0;
  std::string_view name = text.substr(start, j - start);
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return 0;
  decoded.assign(it->value);
  return j + 1 - i;
}

}  // namespace

std::string decode_html_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string decoded;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      // The output is never scanned again: "&amp;lt;" becomes "&lt;", not "<".
      if (std::size_t n = reference_at(text, i, decoded)) {
        out += decoded;
        i += n;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace corvane::web_search
