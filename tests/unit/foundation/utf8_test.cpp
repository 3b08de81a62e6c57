#include <gtest/gtest.h>

#include <string>

#include "support/unicode.hpp"

namespace unicode = corvane::unicode;

// Each sequence is tried at every offset across two eight-byte words, with text after it:
// the word-at-a-time scan must land on the sequence's first byte wherever it lies.
TEST(Utf8Validity, SequencesAtEveryOffset) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA8", true},             // è
      {"\xC2\x80", true},             // lowest two-byte
      {"\xDF\xBF", true},             // highest two-byte
      {"\xC0\x80", false},            // overlong
      {"\xC1\xBF", false},            // overlong
      {"\xC3" "A", false},            // lead without continuation
      {"\xC3\xC3\xA8", false},        // lead followed by a lead
      {"\x80", false},                // stray continuation
      {"\xE2\x82\xAC", true},         // €
      {"\xE0\x9F\xBF", false},        // overlong three-byte
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF0\x9F\x98\x80", true},     // four-byte
      {"\xF4\x90\x80\x80", false},    // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) {
    for (int before = 0; before < 17; ++before) {
      for (const char* after : {"", "x", "abcdefghij", "\xC3\xA9"}) {
        const std::string text = std::string(static_cast<std::size_t>(before), 'a') + c.bytes + after;
        EXPECT_EQ(unicode::is_valid_utf8(text), c.valid) << "offset " << before << " sequence " << c.bytes;
      }
    }
  }
}

TEST(Utf8Validity, TruncatedAtTheEnd) {
  for (const char* tail : {"\xC3", "\xE2\x82", "\xF0\x9F\x98"}) {
    for (int before = 0; before < 17; ++before) {
      EXPECT_FALSE(unicode::is_valid_utf8(std::string(static_cast<std::size_t>(before), 'a') + tail))
          << "offset " << before;
    }
  }
  EXPECT_TRUE(unicode::is_valid_utf8(""));
}
