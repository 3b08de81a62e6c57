#include "text/text_analysis.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "support/unicode.hpp"

namespace corvane::text {

namespace {

const std::unordered_set<std::string, WordHash, std::equal_to<>>& stopword_set() {
  static const std::unordered_set<std::string, WordHash, std::equal_to<>> words{
      "a",    "about", "anche", "and",  "are",    "as",     "at",   "be",    "che",  "con",   "della", "delle",
      "dello", "di",   "e",     "for",  "from",   "gli",    "i",    "il",    "in",   "is",    "la",    "le",
      "lo",   "loro",  "ma",    "nel",  "non",    "o",      "of",   "on",    "per",  "quella", "quello", "sono",
      "that", "the",   "their", "this", "to",     "una",    "uno",  "with",  "you"};
  return words;
}

// One code point and its bytes; an invalid byte stands for U+FFFD on its own, so that
// nothing here reads past a broken sequence. Read one at a time: a document of
// hundreds of megabytes is never expanded into a table of code points.
struct CodePoint {
  char32_t cp;
  std::size_t begin;
  std::size_t end;
};

CodePoint code_point_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, i, i + 1};
  // Take one code point only when its bytes form a valid sequence.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len <= s.size() - i && unicode::is_valid_utf8(s.substr(i, len))) {
    std::size_t j = i;
    char32_t cp = unicode::next(s, j);
    return {cp, i, j};
  }
  return {0xFFFD, i, i + 1};
}

bool starts_sentence(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDD); }
bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  if (c == 0x2019) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Into `out`, replacing what it held.
void to_lower(std::string_view word, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char ch : word) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    for (char ch : word) out += ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

std::size_t count_words(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    CodePoint c = code_point_at(s, i);
    bool ws = unicode::is_white_space(c.cp);
    if (!ws && !in_word) ++n;
    in_word = !ws;
    i = c.end;
  }
  return n;
}

}  // namespace

bool StopWords::contains(std::string_view word) const { return stopword_set().contains(word); }
std::size_t StopWords::size() const { return stopword_set().size(); }

std::string normalize_whitespace(std::string_view text) {
  std::string out(text);
  normalize_whitespace_in_place(out);
  return out;
}

void normalize_whitespace_in_place(std::string& text) {
  // Every kept line moves left (a line break becomes at most one space), so writing
  // never overtakes reading.
  std::size_t w = 0, start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    // The "\r" of a "\r\n" is white space, so trimming drops it with the rest.
    std::string_view line = unicode::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) {
      if (w > 0) text[w++] = ' ';
      std::memmove(text.data() + w, line.data(), line.size());
      w += line.size();
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  text.resize(w);
}

void for_each_sentence(std::string_view text, const std::function<bool(std::string_view)>& each) {
  std::size_t piece_start = 0;
  bool stopped = false;
  auto push = [&](std::string_view piece) {
    piece = unicode::trim(piece);
    if (!piece.empty() && !each(piece)) stopped = true;
  };
  std::optional<char32_t> before;  // the code point just before a run of white space
  for (std::size_t i = 0; i < text.size() && !stopped;) {
    CodePoint c = code_point_at(text, i);
    if (!unicode::is_white_space(c.cp)) {
      before = c.cp;
      i = c.end;
      continue;
    }
    std::size_t j = c.end;
    std::optional<char32_t> after;
    while (j < text.size()) {
      CodePoint d = code_point_at(text, j);
      if (!unicode::is_white_space(d.cp)) {
        after = d.cp;
        break;
      }
      j = d.end;
    }
    if (before && after && ends_sentence(*before) && starts_sentence(*after)) {
      push(text.substr(piece_start, i - piece_start));
      piece_start = j;
    }
    i = j;
  }
  if (!stopped) push(text.substr(piece_start));
}

std::vector<std::string> sentence_tokenize(std::string_view text) {
  std::vector<std::string> sentences;
  for_each_sentence(text, [&](std::string_view s) {
    sentences.emplace_back(s);
    return true;
  });
  return sentences;
}

void for_each_word(std::string_view text, const std::function<void(std::string_view)>& each) {
  std::string lower;
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = code_point_at(text, i);
    if (!is_word_char(c.cp)) {
      i = c.end;
      continue;
    }
    std::size_t j = c.end;
    while (j < text.size()) {
      CodePoint d = code_point_at(text, j);
      if (!is_word_char(d.cp)) break;
      j = d.end;
    }
    to_lower(text.substr(i, j - i), lower);
    each(lower);
    i = j;
  }
}

std::vector<std::string> tokenize_sentence(std::string_view sentence) {
  std::vector<std::string> words;
  for_each_word(sentence, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

TextStatistics compute_text_statistics(std::string_view text) {
  TextStatistics st;
  std::size_t sentences = 0;
  for_each_sentence(text, [&](std::string_view s) {
    st.total_words += count_words(s);
    ++sentences;
    return true;
  });
  st.sentence_count = sentences == 0 ? 1 : sentences;
  st.average_words_per_sentence = static_cast<double>(st.total_words) / static_cast<double>(st.sentence_count);
  return st;
}

}  // namespace corvane::text
