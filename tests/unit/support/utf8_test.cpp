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

// Long texts take the vector path where the machine has it: it must agree with the byte-wise
// check on every pair of bytes and every three-byte start, placed across a 32-byte block's
// edge, after ASCII and after other sequences, and on texts cut off anywhere.
TEST(Utf8Validity, VectorPathAgreesWithTheBytewiseCheck) {
  const std::string ascii(96, 'a');
  std::string accented;
  while (accented.size() < 96) accented += "\xC3\xA8";
  const auto agree = [](const std::string& text) {
    ASSERT_EQ(unicode::is_valid_utf8(text), unicode::is_valid_utf8_bytewise(text)) << ::testing::PrintToString(text);
  };
  for (const std::string* background : {&ascii, static_cast<const std::string*>(&accented)}) {
    for (std::size_t at : {0u, 30u, 31u, 32u, 62u}) {
      for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
          std::string text = *background;
          text[at] = static_cast<char>(a);
          text[at + 1] = static_cast<char>(b);
          agree(text);
        }
      }
    }
  }
  for (int lead = 0xE0; lead <= 0xF7; ++lead) {
    for (int b = 0x70; b < 0xD0; ++b) {
      for (int c = 0x70; c < 0xD0; ++c) {
        for (int d : {0x41, 0x80, 0xBF, 0xC3}) {
          std::string text = ascii;
          const char seq[] = {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          text.replace(30, 4, seq, 4);
          agree(text);
        }
      }
    }
  }
  // Cut anywhere, the last sequence of a long text may be left unfinished.
  std::string mixed;
  while (mixed.size() < 200) mixed += "ab\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80 ";
  for (std::size_t n = 60; n <= mixed.size(); ++n) agree(mixed.substr(0, n));
  // And random texts of whole sequences with stray bytes among them.
  unsigned seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char* pieces[] = {"a", "\xC3\xA8", "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                          "\xF4\x8F\xBF\xBF", "\n", "\x7F"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = 64 + next() % 256;
    while (text.size() < length) {
      if (next() % 97 == 0) text += static_cast<char>(next() % 256);
      else text += pieces[next() % 9];
    }
    agree(text);
  }
}
