#include "page/link_rules.hpp"

#include <unicode/uchar.h>

#include "support/unicode.hpp"

namespace corvane::page {

bool opener_allows(std::string_view url) {
  for (std::string_view p : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(p)) return true;
  }
  return false;
}

namespace {
// \w in the pattern is Unicode-aware: alphabetic, marks, decimal digits, connector punctuation.
bool is_word(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ||
         u_charType(static_cast<UChar32>(c)) == U_CONNECTOR_PUNCTUATION ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_JOIN_CONTROL);
}
}  // namespace

bool shell_open_allows(std::string_view url) {
  if (!unicode::is_valid_utf8(url)) return false;
  for (std::string_view p : {"mailto:", "tel:", "http://", "https://"}) {
    if (!url.starts_with(p)) continue;
    std::size_t i = p.size();
    if (i >= url.size()) return false;
    char32_t c = unicode::next(url, i);
    // One word character, then at least one more character of any kind.
    return is_word(c) && i < url.size() && url.find('\n', i) != i;
  }
  return false;
}

}  // namespace corvane::page
