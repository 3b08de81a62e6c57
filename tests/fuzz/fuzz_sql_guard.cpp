// libFuzzer target for the read-only guard: it must never crash, and any text it lets
// through must start with SELECT, WITH or DECLARE as a whole word and hold none of the
// refused words and functions outside literals and comments, as read by a second,
// independent scanner that follows the server's reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_sql/sql_guard.hpp"
#include "support/unicode.hpp"

using namespace corvane::mcp_sql;

namespace {

// What the scanner keeps of a text: the code outside string literals, delimited names
// and comments (literals and comments replaced by a blank), the delimited names' contents,
// and whether a line comment held a NUL. Line comments end at a line feed only and block
// comments nest.
struct Scanned {
  std::string code;
  std::vector<std::string> names;
  bool nul_in_line_comment = false;
};

Scanned scan(const std::string& s) {
  Scanned out;
  std::size_t i = 0, n = s.size();
  auto at = [&](std::size_t k, char c) { return k < n && s[k] == c; };
  while (i < n) {
    if (at(i, '-') && at(i + 1, '-')) {
      for (; i < n && s[i] != '\n'; ++i) {
        if (s[i] == '\0') out.nul_in_line_comment = true;
      }
    } else if (at(i, '/') && at(i + 1, '*')) {
      int depth = 0;
      do {
        if (at(i, '/') && at(i + 1, '*')) depth++, i += 2;
        else if (at(i, '*') && at(i + 1, '/')) depth--, i += 2;
        else ++i;
      } while (i < n && depth > 0);
      out.code += ' ';
    } else if (s[i] == '\'' || s[i] == '"' || s[i] == '[') {
      const char open = s[i];
      const char close = open == '[' ? ']' : open;
      std::string name;
      for (++i; i < n; ++i) {
        if (s[i] != close) {
          name += s[i];
          continue;
        }
        if (at(i + 1, close)) {
          name += close;
          ++i;
          continue;
        }
        ++i;
        break;
      }
      if (open != '\'') out.names.push_back(name);
      out.code += ' ';
    } else {
      out.code += s[i++];
    }
  }
  return out;
}

bool word_char(unsigned char c) {
  return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@' || c == '#' || c == '$';
}

// For each byte: a word may start there. The server ends a number (or money) where the
// letters begin, so inside a run of ASCII word characters that starts with a digit or "$"
// every byte qualifies. (Any non-ASCII byte ends such a run here: it may be a blank.)
std::vector<bool> word_starts(const std::string& text) {
  std::vector<bool> out(text.size() + 1, true);
  bool number = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!word_char(c)) {
      number = false;
      continue;
    }
    if (c >= 0x80) {
      number = false;
      out[i + 1] = false;
      continue;
    }
    if (i == 0 || !word_char(static_cast<unsigned char>(text[i - 1]))) number = (c >= '0' && c <= '9') || c == '$';
    out[i + 1] = number;
  }
  return out;
}

// `w` at `p` with a word boundary on both sides.
bool whole_word_at(const std::string& text, const std::vector<bool>& starts, std::size_t p, std::string_view w) {
  if (text.compare(p, w.size(), w) != 0 || !starts[p]) return false;
  return p + w.size() >= text.size() || !word_char(static_cast<unsigned char>(text[p + w.size()]));
}

std::size_t find_whole_word(const std::string& text, const std::vector<bool>& starts, std::string_view w,
                            std::size_t from = 0) {
  for (std::size_t p = text.find(w, from); p != std::string::npos; p = text.find(w, p + 1)) {
    if (whole_word_at(text, starts, p, w)) return p;
  }
  return std::string::npos;
}

bool whole_word(const std::string& text, const std::vector<bool>& starts, std::string_view w) {
  return find_whole_word(text, starts, w) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = corvane::unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!check_read_only(input)) return 0;
  const Scanned scanned = scan(upper_case(corvane::unicode::trim(input)));
  const std::string& code = scanned.code;
  const std::vector<bool> starts = word_starts(code);
  if (scanned.nul_in_line_comment) std::abort();
  for (std::string_view w : WRITE_KEYWORDS) {
    if (code.find(w) != std::string::npos) std::abort();
  }
  for (std::string_view w : ADMIN_KEYWORDS) {
    if (whole_word(code, starts, w)) std::abort();
  }
  if (whole_word(code, starts, "INTO")) std::abort();
  for (std::size_t p = code.find("INTO#"); p != std::string::npos; p = code.find("INTO#", p + 1)) {
    if (starts[p]) std::abort();
  }
  if (std::size_t r = find_whole_word(code, starts, "RAISERROR"); r != std::string::npos) {
    if (find_whole_word(code, starts, "WITH LOG", r) != std::string::npos) std::abort();
  }
  for (std::string_view f : PATH_FUNCTIONS) {
    if (whole_word(code, starts, f)) std::abort();
    for (const std::string& name : scanned.names) {
      if (corvane::unicode::trim(name) == f) std::abort();
    }
  }
  // The first word, up to the first character that cannot go on an ASCII name.
  const std::string_view head = corvane::unicode::trim(code);
  std::size_t end = 0;
  while (end < head.size() && static_cast<unsigned char>(head[end]) < 0x80 &&
         word_char(static_cast<unsigned char>(head[end]))) {
    ++end;
  }
  const std::string_view first = head.substr(0, end);
  if (first != "SELECT" && first != "WITH" && first != "DECLARE") std::abort();
  return 0;
}
