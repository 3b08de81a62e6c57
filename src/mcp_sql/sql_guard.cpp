#include "mcp_sql/sql_guard.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "support/unicode.hpp"

namespace corvane::mcp_sql {

std::string upper_case(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string write_refusal(std::string_view word) {
  return fmt::format("Query non permessa: contiene operazione di scrittura '{}'. Solo SELECT è consentito.", word);
}

namespace {

// Characters that some readers take as the end of a "--" comment and others do not: a
// carriage return not followed by a line feed, VT, FF, NEL, U+2028 and U+2029.
bool ambiguous_line_end(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return i + 1 >= s.size() || s[i + 1] != '\n';
  if (c == '\v' || c == '\f') return true;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
  return c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// Identifier characters of T-SQL; any non-ASCII character other than white space counts
// as one, since names may hold letters of every script.
bool is_word_char(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$';
  }
  // Go back to the start of the sequence that holds byte i.
  std::size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t j = start;
  char32_t cp = unicode::next(s, j);
  return !unicode::is_white_space(cp);
}

bool is_word_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.compare(pos, word.size(), word) != 0) return false;
  bool left_ok = pos == 0 || !is_word_char(text, pos - 1);
  std::size_t end = pos + word.size();
  return left_ok && (end >= text.size() || !is_word_char(text, end));
}

// Past the white space at `pos` (blanks left by comments and literals included).
std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::next(text, next))) break;
    pos = next;
  }
  return pos;
}

// The words of `phrase` (one blank between each two) as whole words, in order, with any
// white space between them.
bool has_phrase(std::string_view text, std::string_view phrase) {
  const std::string_view first = phrase.substr(0, phrase.find(' '));
  for (std::size_t pos = text.find(first); pos != std::string_view::npos; pos = text.find(first, pos + 1)) {
    if (!is_word_at(text, pos, first)) continue;
    std::size_t at = pos + first.size();
    std::string_view rest = phrase.substr(first.size());
    bool matched = true;
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const std::string_view word = rest.substr(0, rest.find(' '));
      const std::size_t start = skip_blanks(text, at);
      if (start == at || !is_word_at(text, start, word)) {
        matched = false;
        break;
      }
      at = start + word.size();
      rest.remove_prefix(word.size());
    }
    if (matched) return true;
  }
  return false;
}

}  // namespace

CleanedQuery clean_query(std::string_view query) {
  const std::string src = upper_case(unicode::trim(query));
  const std::string_view s = src;
  CleanedQuery out;
  out.cleaned.reserve(s.size());
  out.code.reserve(s.size());
  auto emit = [&](std::string_view piece, bool code_too) {
    out.cleaned += piece;
    out.code += code_too ? piece : std::string_view(" ");
  };

  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // Line comment: dropped up to the line feed, which then separates like a blank.
      i += 2;
      while (i < s.size() && s[i] != '\n') {
        if (ambiguous_line_end(s, i)) out.ambiguous_line_end = true;
        ++i;
      }
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // Block comments nest, as they do on the server; an unclosed one takes the rest.
      // The server reads a comment as a blank, so it never joins the words around it.
      emit(" ", true);
      int depth = 1;
      i += 2;
      while (i < s.size() && depth > 0) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      // A literal or delimited name; the closing mark written twice stands for itself.
      const char close = c == '[' ? ']' : c;
      std::size_t start = i++;
      while (i < s.size()) {
        if (s[i] == close) {
          if (i + 1 < s.size() && s[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      std::string piece(s.substr(start, i - start));
      // Line breaks inside read as blanks in the cleaned copy, as everywhere else.
      std::string flat;
      for (std::size_t k = 0; k < piece.size(); ++k) {
        if (piece[k] == '\r' && k + 1 < piece.size() && piece[k + 1] == '\n') continue;
        flat += piece[k] == '\n' ? ' ' : piece[k];
      }
      out.cleaned += flat;
      out.code += ' ';
      continue;
    }
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      emit(" ", true);
      i += 2;
      continue;
    }
    if (c == '\n') {
      emit(" ", true);
      ++i;
      continue;
    }
    emit(s.substr(i, 1), true);
    ++i;
  }
  return out;
}

Result<void> check_read_only(std::string_view query) {
  const CleanedQuery q = clean_query(query);
  // Where the comment ends, the server may see another first statement than we do.
  if (q.ambiguous_line_end) return fail(std::string(AMBIGUOUS_LINE_END_REFUSAL));
  auto refuse = [](std::string_view word) { return fail(write_refusal(word)); };
  for (std::string_view word : WRITE_KEYWORDS) {
    if (q.cleaned.find(word) != std::string::npos) return refuse(word);
  }
  for (std::string_view words : ADMIN_KEYWORDS) {
    if (has_phrase(q.code, words)) return refuse(words);
  }
  // SELECT ... INTO creates a table; INTO has no reading use outside a cursor fetch.
  if (has_phrase(q.code, "INTO")) return refuse("SELECT INTO");

  std::string_view head = unicode::trim(q.cleaned);
  if (!(head.starts_with("SELECT") || head.starts_with("WITH") || head.starts_with("DECLARE"))) {
    return fail("Query non permessa: deve iniziare con SELECT, WITH o DECLARE.");
  }
  return {};
}

}  // namespace corvane::mcp_sql
