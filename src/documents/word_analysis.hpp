#pragma once
// The Word text report of `word_improve`.
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::documents {

// Words longer than four bytes seen at least five times, most frequent first, at most five.
std::vector<std::string> detect_repeated_words(std::string_view text);

Result<std::string> execute_word_improve(const json::Json& parameters);

}  // namespace corvane::documents
