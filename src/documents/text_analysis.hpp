#pragma once
// Prose helpers shared by the web search and the document tools.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent {

// Folds a multi-line text into one line: every line trimmed, blank lines dropped,
// the rest joined with one space. Runs of white space inside a line are kept.
std::string normalize_whitespace(std::string_view text);

// Sentences in document order. A boundary is a run of white space after ".", "!" or
// "?" that is followed by a capital A-Z or a character U+00C0..U+00DD.
std::vector<std::string> sentence_tokenize(std::string_view text);

// Lower-case words: runs of alphabetic characters, numbers and U+2019.
std::vector<std::string> tokenize_sentence(std::string_view sentence);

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

}  // namespace corvane::agent
