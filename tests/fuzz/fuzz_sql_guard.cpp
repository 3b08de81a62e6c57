// libFuzzer target for the read-only guard: it must never crash, and any text it lets
// through must hold none of the refused words outside literals and comments, as read by
// a second, independent scanner that follows the server's reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp_sql/sql_guard.hpp"
#include "support/unicode.hpp"

using namespace corvane::mcp_sql;

namespace {

// The code outside string literals, delimited names and comments, literals replaced by a
// blank. Line comments end at a line feed only and block comments nest.
std::string code_outside_literals(const std::string& s) {
  std::string out;
  std::size_t i = 0, n = s.size();
  auto at = [&](std::size_t k, char c) { return k < n && s[k] == c; };
  while (i < n) {
    if (at(i, '-') && at(i + 1, '-')) {
      while (i < n && s[i] != '\n') ++i;
    } else if (at(i, '/') && at(i + 1, '*')) {
      int depth = 0;
      do {
        if (at(i, '/') && at(i + 1, '*')) depth++, i += 2;
        else if (at(i, '*') && at(i + 1, '/')) depth--, i += 2;
        else ++i;
      } while (i < n && depth > 0);
    } else if (s[i] == '\'' || s[i] == '"' || s[i] == '[') {
      const char close = s[i] == '[' ? ']' : s[i];
      for (++i; i < n; ++i) {
        if (s[i] != close) continue;
        if (at(i + 1, close)) {
          ++i;
          continue;
        }
        ++i;
        break;
      }
      out += ' ';
    } else {
      out += s[i++];
    }
  }
  return out;
}

bool word_char(unsigned char c) {
  return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@' || c == '#' || c == '$';
}

bool whole_word(const std::string& text, std::string_view w) {
  for (std::size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + 1)) {
    const bool left = p == 0 || !word_char(static_cast<unsigned char>(text[p - 1]));
    const bool right = p + w.size() >= text.size() || !word_char(static_cast<unsigned char>(text[p + w.size()]));
    if (left && right) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = corvane::unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!check_read_only(input)) return 0;
  const std::string code = code_outside_literals(upper_case(corvane::unicode::trim(input)));
  for (std::string_view w : WRITE_KEYWORDS) {
    if (code.find(w) != std::string::npos) std::abort();
  }
  for (std::string_view w : ADMIN_KEYWORDS) {
    if (whole_word(code, w)) std::abort();
  }
  if (whole_word(code, "INTO")) std::abort();
  return 0;
}
