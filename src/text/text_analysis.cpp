#include "text/text_analysis.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

namespace {

// The end of the word that begins at `i`.
std::size_t word_end(std::string_view text, std::size_t i) {
  std::size_t j = code_point_at(text, i).end;
  while (j < text.size()) {
    CodePoint d = code_point_at(text, j);
    if (!is_word_char(d.cp)) break;
    j = d.end;
  }
  return j;
}

// Each word of the text: where it begins and ends, and its lower-case form.
template <class F>
void walk_words(std::string_view text, F&& f) {
  std::string lower;
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = code_point_at(text, i);
    if (!is_word_char(c.cp)) {
      i = c.end;
      continue;
    }
    const std::size_t j = word_end(text, i);
    to_lower(text.substr(i, j - i), lower);
    f(i, j, std::string_view(lower));
    i = j;
  }
}

}  // namespace

void for_each_word(std::string_view text, const std::function<void(std::string_view)>& each) {
  walk_words(text, [&](std::size_t, std::size_t, std::string_view lower) { each(lower); });
}

namespace {

// An open-addressing table of the distinct words: each slot holds an entry's number and, in
// the bits that number leaves free, a few bits of its word's hash, so most slots of other
// words are passed over without reading their word again.
class WordTable {
 public:
  explicit WordTable(std::string_view text) : text_(text) {
    std::uint32_t most = static_cast<std::uint32_t>(text.size() / 2 + 2);  // a word and a separator at least
    while (most) {
      ++index_bits_;
      most >>= 1;
    }
    index_bits_ = std::min(index_bits_, 32u);
    grow();
  }

  // The word `lower` that begins at `at` in the text, `source` its bytes there.
  void add(std::string_view lower, std::string_view source, std::uint32_t at) {
    if (entries_ + 1 > slots_.size() / 4 * 3) grow();
    const std::size_t h = hash(lower);
    const std::uint32_t tag = tag_of(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = (static_cast<std::uint32_t>(entries_ + 1) & index_mask()) | tag;
        entry(entries_++) = {at, 1};
        return;
      }
      if ((slot & ~index_mask()) != tag) continue;
      Entry& e = entry((slot & index_mask()) - 1);
      if (same_word(e.at, lower, source)) {
        ++e.count;
        return;
      }
    }
  }

  template <class F>
  void each(F&& f) {
    for (std::size_t k = 0; k < entries_; ++k) f(entry(k).at, entry(k).count);
  }

 private:
  struct Entry {
    std::uint32_t at;
    std::uint32_t count;
  };
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  static std::size_t hash(std::string_view w) { return std::hash<std::string_view>{}(w); }
  std::uint32_t index_mask() const { return index_bits_ >= 32 ? ~0u : (1u << index_bits_) - 1; }
  std::uint32_t tag_of(std::size_t h) const {
    return index_bits_ >= 32 ? 0u : static_cast<std::uint32_t>(h >> 40) << index_bits_;
  }
  // Entries in chunks of their own: the table grows without moving what it holds.
  Entry& entry(std::size_t k) {
    if (k / kChunk == chunks_.size()) chunks_.push_back(std::make_unique<Entry[]>(kChunk));
    return chunks_[k / kChunk][k % kChunk];
  }
  bool same_word(std::uint32_t at, std::string_view lower, std::string_view source) {
    const std::size_t end = word_end(text_, at);
    const std::string_view stored = text_.substr(at, end - at);
    if (stored == source) return true;
    to_lower(stored, scratch_);
    return scratch_ == lower;
  }
  void grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t slot : old) {
      if (slot == 0) continue;
      const std::uint32_t at = entry((slot & index_mask()) - 1).at;
      to_lower(text_.substr(at, word_end(text_, at) - at), scratch_);
      std::size_t i = hash(scratch_) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::string_view text_;
  unsigned index_bits_ = 0;
  std::vector<std::uint32_t> slots_;
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t entries_ = 0;
  std::string scratch_;
};

}  // namespace

std::vector<std::string> most_frequent_words(std::string_view text, const std::function<bool(std::string_view)>& keep,
                                             std::size_t min_count, std::size_t most) {
  WordTable table(text);
  walk_words(text, [&](std::size_t i, std::size_t j, std::string_view lower) {
    if (keep(lower)) table.add(lower, text.substr(i, j - i), static_cast<std::uint32_t>(i));
  });
  std::string lower;
  // The leaders so far, in their final order; entries come in order of first appearance, so a
  // later one passes only those of a lower count.
  struct Leader {
    std::uint32_t at, count;
  };
  std::vector<Leader> leaders;
  table.each([&](std::uint32_t at, std::uint32_t count) {
    if (count < min_count || most == 0) return;
    auto place = std::find_if(leaders.begin(), leaders.end(), [&](const Leader& l) { return l.count < count; });
    if (place == leaders.end() && leaders.size() >= most) return;
    leaders.insert(place, {at, count});
    if (leaders.size() > most) leaders.pop_back();
  });
  std::vector<std::string> out;
  for (const Leader& l : leaders) {
    to_lower(text.substr(l.at, word_end(text, l.at) - l.at), lower);
    out.push_back(lower);
  }
  return out;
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
