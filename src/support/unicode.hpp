#pragma once
// Small UTF-8 helpers shared by every module. "White space" is the Unicode
// White_Space property everywhere text is trimmed or split.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::unicode {

bool is_valid_utf8(std::string_view s);
// The same, a byte at a time: what a machine without AVX2 runs (and what the vector path is
// held to in the tests).
bool is_valid_utf8_bytewise(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid part (as lossy UTF-8 decoding does).
std::string to_valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at s[i] (s must be valid UTF-8) and advances i.
char32_t next(std::string_view s, std::size_t& i);

bool is_white_space(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of code points.
std::size_t char_count(std::string_view s);
// The first n code points.
std::string_view take_chars(std::string_view s, std::size_t n);

}  // namespace corvane::unicode
