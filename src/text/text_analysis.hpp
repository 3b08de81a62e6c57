#pragma once
// Prose helpers shared by the web search and the document tools.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::text {

// Folds a multi-line text into one line: every line trimmed, blank lines dropped,
// the rest joined with one space. Runs of white space inside a line are kept.
std::string normalize_whitespace(std::string_view text);
// The same within the text's own buffer (the result is never longer), for documents
// large enough that a second copy matters.
void normalize_whitespace_in_place(std::string& text);

// Sentences in document order. A boundary is a run of white space after ".", "!" or
// "?" that is followed by a capital A-Z or a character U+00C0..U+00DD.
std::vector<std::string> sentence_tokenize(std::string_view text);
// The same sentences as views into `text`, handed to `each` one by one until it
// returns false; nothing is copied.
void for_each_sentence(std::string_view text, const std::function<bool(std::string_view)>& each);

// Lower-case words: runs of alphabetic characters, numbers and U+2019.
std::vector<std::string> tokenize_sentence(std::string_view sentence);
// The same words handed to `each` one by one (the view lives until `each` returns).
void for_each_word(std::string_view text, const std::function<void(std::string_view)>& each);

// Maps from word text, looked up by view without a copy.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using WordMap = std::unordered_map<std::string, V, WordHash, std::equal_to<>>;

// The `most` most frequent of the lower-case words of `text` that `keep` accepts and that it
// holds at least `min_count` times, most frequent first, words of equal count in the order of
// their first appearance. Each distinct word is kept as the place of its first appearance and
// read there again, never copied: a text of millions of distinct words costs about twelve
// bytes a word beside it. `text` is under 4 GiB.
std::vector<std::string> most_frequent_words(std::string_view text, const std::function<bool(std::string_view)>& keep,
                                             std::size_t min_count, std::size_t most);

struct TextStatistics {
  std::size_t total_words = 0;
  std::size_t sentence_count = 1;
  double average_words_per_sentence = 0.0;
};
TextStatistics compute_text_statistics(std::string_view text);

// The Italian and English function words left out of word frequencies.
// Membership is exact and case-sensitive.
struct StopWords {
  bool contains(std::string_view word) const;
  std::size_t size() const;
};
inline constexpr StopWords STOPWORDS{};

}  // namespace corvane::text
