/*
 * Provides the prose primitives: line folding, sentence splitting, word tokenizing, word counts
 * per sentence and a fixed stopword list. Each splitter first runs its input through decode, which
 * pairs every code point with its byte range. Boundaries are therefore found on code points while
 * the pieces are cut from the original bytes. Word characters and lower-casing come from ICU, and
 * white space comes from the project's unicode helpers.
 */
#include "documents/text_analysis.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <functional>
#include <unordered_set>

#include "support/unicode.hpp"

namespace corvane::agent {

namespace {

// A transparent hash that, together with std::equal_to<>, lets the set be searched with a
// string_view without building a std::string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const std::unordered_set<std::string, Hash, std::equal_to<>>& stopword_set() {
  // A function-local static, built once on first use and shared by all callers.
  static const std::unordered_set<std::string, Hash, std::equal_to<>> words{
      "a",    "about", "anche", "and",  "are",    "as",     "at",   "be",    "che",  "con",   "della", "delle",
      "dello", "di",   "e",     "for",  "from",   "gli",    "i",    "il",    "in",   "is",    "la",    "le",
      "lo",   "loro",  "ma",    "nel",  "non",    "o",      "of",   "on",    "per",  "quella", "quello", "sono",
      "that", "the",   "their", "this", "to",     "una",    "uno",  "with",  "you"};
  return words;
}

// Code points with their byte offsets; invalid bytes stand for U+FFFD so that
// nothing here reads past a broken sequence.
struct CodePoint {
  char32_t cp;
  std::size_t begin;
  std::size_t end;
};

std::vector<CodePoint> decode(std::string_view s) {
  std::vector<CodePoint> out;
  // Each code point takes at least one byte, so the input size bounds the number of entries.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    char32_t cp = 0xFFFD;
    std::string_view rest = s.substr(i, std::min<std::size_t>(4, s.size() - i));
    // Take one code point only when its bytes form a valid sequence.
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the expected length, and a stray continuation byte stays at length 1 and
    // fails the validity check. Example: C3 A9 decodes to U+00E9 spanning bytes 0 to 2, while a
    // lone C3 at the end yields U+FFFD for one byte.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (len <= rest.size() && unicode::is_valid_utf8(rest.substr(0, len))) {
      cp = unicode::next(s, j);
    } else {
      j = i + 1;
    }
    out.push_back({cp, i, j});
    i = j;
  }
  return out;
}

bool starts_sentence(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDD); }
bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

bool is_word_char(char32_t c) {
  // U+2019 counts as a word character, so an elided form like l’anno stays one word.
  if (c == 0x2019) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale lower-cases the same way whatever the language of the text.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t count_words(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (const auto& c : decode(s)) {
    bool ws = unicode::is_white_space(c.cp);
    // Any run of non-white code points counts, punctuation included: "a - b" is three words.
    if (!ws && !in_word) ++n;
    in_word = !ws;
  }
  return n;
}

}  // namespace

bool StopWords::contains(std::string_view word) const { return stopword_set().contains(word); }
std::size_t StopWords::size() const { return stopword_set().size(); }

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The <= lets a text ending in a newline run once more on an empty last line, which is then
  // dropped. Example: "  a \n\n b" folds to "a b".
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The "\r" of a "\r\n" is white space, so trimming drops it with the rest.
    std::string_view line = unicode::trim(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> sentence_tokenize(std::string_view text) {
  std::vector<std::string> sentences;
  auto push = [&](std::string_view piece) {
    piece = unicode::trim(piece);
    if (!piece.empty()) sentences.emplace_back(piece);
  };
  const auto cps = decode(text);
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < cps.size();) {
    if (!unicode::is_white_space(cps[i].cp)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && unicode::is_white_space(cps[j].cp)) ++j;
    // Example: "Ciao. Come stai? bene." splits once, into "Ciao." and "Come stai? bene.". The run
    // of white space after "?" is followed by a lower-case letter, so it is no boundary.
    if (i > 0 && j < cps.size() && ends_sentence(cps[i - 1].cp) && starts_sentence(cps[j].cp)) {
      push(text.substr(piece_start, cps[i].begin - piece_start));
      // The next piece starts after the run of white space. push also trims each piece and drops
      // empty ones.
      piece_start = cps[j].begin;
    }
    i = j;
  }
  push(text.substr(piece_start));
  return sentences;
}

std::vector<std::string> tokenize_sentence(std::string_view sentence) {
  std::vector<std::string> words;
  const auto cps = decode(sentence);
  for (std::size_t i = 0; i < cps.size();) {
    if (!is_word_char(cps[i].cp)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && is_word_char(cps[j].cp)) ++j;
    // The bytes from the run's first code point to the end of its last one are cut from the input
    // and lower-cased.
    words.push_back(to_lower(sentence.substr(cps[i].begin, cps[j - 1].end - cps[i].begin)));
    i = j;
  }
  return words;
}

TextStatistics compute_text_statistics(std::string_view text) {
  TextStatistics st;
  const auto sentences = sentence_tokenize(text);
  for (const auto& s : sentences) st.total_words += count_words(s);
  // sentence_count is at least 1, so the division never divides by zero. An empty text gives 0
  // words, 1 sentence and an average of 0.
  st.sentence_count = sentences.empty() ? 1 : sentences.size();
  st.average_words_per_sentence = static_cast<double>(st.total_words) / static_cast<double>(st.sentence_count);
  return st;
}

}  // namespace corvane::agent
