#include "mcp_sql/sql_guard.hpp"

#include <vector>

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

// The code view with, for each byte, whether it lies in a run of word characters that
// starts with a digit or "$": a number (or money), which the server ends where the letters
// begin, so a word may start inside it ("1KILL").
struct CodeText {
  explicit CodeText(std::string_view t) : text(t), in_number(t.size(), false) {
    bool number = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!is_word_char(t, i)) {
        number = false;
        continue;
      }
      if (i == 0 || !is_word_char(t, i - 1)) number = (t[i] >= '0' && t[i] <= '9') || t[i] == '$';
      in_number[i] = number;
    }
  }
  bool word_starts_at(std::size_t pos) const { return pos == 0 || !is_word_char(text, pos - 1) || in_number[pos - 1]; }

  std::string_view text;
  std::vector<bool> in_number;
};

bool is_word_at(const CodeText& code, std::size_t pos, std::string_view word) {
  const std::string_view text = code.text;
  if (text.compare(pos, word.size(), word) != 0) return false;
  std::size_t end = pos + word.size();
  return code.word_starts_at(pos) && (end >= text.size() || !is_word_char(text, end));
}

// The word (a run of word characters) at `pos`.
std::string_view word_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_word_char(text, end)) ++end;
  return text.substr(pos, end - pos);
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
bool has_phrase(const CodeText& code, std::string_view phrase) {
  const std::string_view text = code.text;
  const std::string_view first = phrase.substr(0, phrase.find(' '));
  for (std::size_t pos = text.find(first); pos != std::string_view::npos; pos = text.find(first, pos + 1)) {
    if (!is_word_at(code, pos, first)) continue;
    std::size_t at = pos + first.size();
    std::string_view rest = phrase.substr(first.size());
    bool matched = true;
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const std::string_view word = rest.substr(0, rest.find(' '));
      const std::size_t start = skip_blanks(text, at);
      if (start == at || !is_word_at(code, start, word)) {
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

// RAISERROR with the LOG option, which writes to the server's error log: WITH and a list
// of options joined by commas, anywhere after a RAISERROR. Each stretch of the text is
// read as part of one option list at most, so this stays linear.
bool has_raiserror_with_log(const CodeText& code) {
  const std::string_view text = code.text;
  std::size_t from = std::string_view::npos;
  for (std::size_t pos = text.find("RAISERROR"); pos != std::string_view::npos; pos = text.find("RAISERROR", pos + 1)) {
    if (is_word_at(code, pos, "RAISERROR")) {
      from = pos;
      break;
    }
  }
  if (from == std::string_view::npos) return false;
  for (std::size_t pos = text.find("WITH", from); pos != std::string_view::npos; pos = text.find("WITH", pos + 1)) {
    if (!is_word_at(code, pos, "WITH")) continue;
    std::size_t at = skip_blanks(text, pos + 4);
    for (;;) {
      const std::string_view option = word_at(text, at);
      if (option == "LOG") return true;
      if (option.empty()) break;
      at = skip_blanks(text, at + option.size());
      if (at >= text.size() || text[at] != ',') break;
      at = skip_blanks(text, at + 1);
    }
  }
  return false;
}

// INTO written against a temporary table's name ("INTO#copia"): the server reads INTO and
// the name, though "#" would go on a name.
bool has_glued_into(const CodeText& code) {
  const std::string_view text = code.text;
  for (std::size_t pos = text.find("INTO#"); pos != std::string_view::npos; pos = text.find("INTO#", pos + 1)) {
    if (code.word_starts_at(pos)) return true;
  }
  return false;
}

// A function that opens a path, as a plain name or as a bracketed or quoted one (brackets
// make a keyword a name, but a function's name stays the function's).
std::string_view path_function(const CleanedQuery& q, const CodeText& code) {
  for (std::string_view name : PATH_FUNCTIONS) {
    if (has_phrase(code, name)) return name;
    for (const std::string& delimited : q.delimited_names) {
      // Trailing blanks are not part of a name on the server.
      if (unicode::trim(delimited) == name) return name;
    }
  }
  return {};
}

// A line comment from its "--" at `i`: dropped up to the line feed, which then separates like
// a blank. Where its end is ambiguous, or it holds a NUL, `out` says so. Answers where it ends.
std::size_t skip_line_comment(std::string_view s, std::size_t i, CleanedQuery& out) {
  i += 2;
  while (i < s.size() && s[i] != '\n') {
    if (ambiguous_line_end(s, i)) out.ambiguous_line_end = true;
    if (s[i] == '\0') out.nul_in_line_comment = true;
    ++i;
  }
  return i;
}

// A block comment from its "/*" at `i`. Block comments nest, as they do on the server; an
// unclosed one takes the rest. Answers where it ends.
std::size_t skip_block_comment(std::string_view s, std::size_t i) {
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
  return i;
}

// A literal or delimited name from its opening mark at `i`; the closing mark written twice
// stands for itself. The cleaned copy keeps it, its line breaks read as blanks; the code copy
// sees a blank; a delimited name is listed without its marks. Answers where it ends.
std::size_t take_quoted(std::string_view s, std::size_t i, CleanedQuery& out) {
  const char c = s[i];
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
  if (c != '\'') {
    // The name without its marks, a doubled closing mark read as one.
    std::string name;
    const std::size_t body_end = piece.size() > 1 && piece.back() == close ? piece.size() - 1 : piece.size();
    for (std::size_t k = 1; k < body_end; ++k) {
      name += piece[k];
      if (piece[k] == close) ++k;
    }
    out.delimited_names.push_back(std::move(name));
  }
  // Line breaks inside read as blanks in the cleaned copy, as everywhere else.
  std::string flat;
  for (std::size_t k = 0; k < piece.size(); ++k) {
    if (piece[k] == '\r' && k + 1 < piece.size() && piece[k + 1] == '\n') continue;
    flat += piece[k] == '\n' ? ' ' : piece[k];
  }
  out.cleaned += flat;
  out.code += ' ';
  return i;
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
      i = skip_line_comment(s, i, out);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // The server reads a comment as a blank, so it never joins the words around it.
      emit(" ", true);
      i = skip_block_comment(s, i);
    } else if (c == '\'' || c == '"' || c == '[') {
      i = take_quoted(s, i, out);
    } else if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      emit(" ", true);
      i += 2;
    } else if (c == '\n') {
      emit(" ", true);
      ++i;
    } else {
      emit(s.substr(i, 1), true);
      ++i;
    }
  }
  return out;
}

Result<void> check_read_only(std::string_view query) {
  const CleanedQuery q = clean_query(query);
  // Where the comment ends, the server may see another first statement than we do.
  if (q.ambiguous_line_end) return fail(std::string(AMBIGUOUS_LINE_END_REFUSAL));
  if (q.nul_in_line_comment) return fail(std::string(NUL_IN_COMMENT_REFUSAL));
  auto refuse = [](std::string_view word) { return fail(write_refusal(word)); };
  for (std::string_view word : WRITE_KEYWORDS) {
    if (q.cleaned.find(word) != std::string::npos) return refuse(word);
  }
  const CodeText code(q.code);
  for (std::string_view words : ADMIN_KEYWORDS) {
    if (has_phrase(code, words)) return refuse(words);
  }
  if (has_raiserror_with_log(code)) return refuse("RAISERROR WITH LOG");
  // SELECT ... INTO creates a table; INTO has no reading use outside a cursor fetch.
  if (has_phrase(code, "INTO") || has_glued_into(code)) return refuse("SELECT INTO");
  if (std::string_view name = path_function(q, code); !name.empty()) return refuse(name);

  // The first whole word: a procedure named SelectionReset runs as the batch's first statement.
  const std::string_view first = word_at(unicode::trim(q.cleaned), 0);
  if (first != "SELECT" && first != "WITH" && first != "DECLARE") return fail(std::string(START_REFUSAL));
  return {};
}

}  // namespace corvane::mcp_sql
