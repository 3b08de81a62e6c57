/*
 * Decides whether an Excel number format shows a date or time, from fixed ranges of built-in ids
 * or by scanning a custom code for date tokens.
 */
#include "documents/date_formats.hpp"

namespace corvane::documents {

bool builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
         (id >= 71 && id <= 81);
}

bool custom_date_format(std::string_view code) {
  bool in_quote = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    switch (c) {
      case '"': in_quote = true; break;
      case '\\':
      case '_':
      // Each of these takes the next character literally (`_` a padding width, `*` a fill), so it
      // is skipped: in `0\d` the d is no token.
      case '*': ++i; break;
      case '[': {
        std::size_t end = code.find(']', i);
        // An unclosed bracket ends the scan as no date.
        if (end == std::string_view::npos) return false;
        std::string_view inner = code.substr(i + 1, end - i - 1);
        // [h], [mm], [ss]: elapsed time.
        if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
        // Other bracket contents, such as a colour or a locale, are skipped whole.
        i = end;
        break;
      }
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
      case 'h': case 'H': case 's': case 'S':
        return true;
      default: break;
    }
  }
  return false;
}

}  // namespace corvane::documents
