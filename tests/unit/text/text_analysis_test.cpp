#include "text/text_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::text::compute_text_statistics;
using corvane::text::normalize_whitespace;
using corvane::text::sentence_tokenize;
using corvane::text::STOPWORDS;
using corvane::text::tokenize_sentence;
using Strings = std::vector<std::string>;

TEST(NormalizeWhitespace, FoldsLinesAndKeepsInnerRuns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\n\n  \n", ""},
      {"a\n\nc", "a c"},
      {"due  parole", "due  parole"},
      {"  uno \r\n\t due\r\n", "uno due"},
      {"riga\r\n   \r\nfine", "riga fine"},
      // No-break space and U+3000 count as white space at line ends.
      {"\xC2\xA0x\xE3\x80\x80\ny", "x y"},
      {"a\rb", "a\rb"},
      {"solo", "solo"},
  };
  for (const auto& c : cases) {
    auto got = normalize_whitespace(c.in);
    EXPECT_EQ(got, c.out) << "input: " << c.in;
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
}

TEST(SentenceTokenize, CutsOnlyBeforeCapitals) {
  struct Case {
    std::string in;
    Strings out;
  } cases[] = {
      {"Primo. Secondo! Terzo? quarto. \xC3\x89lan", {"Primo.", "Secondo!", "Terzo? quarto.", "\xC3\x89lan"}},
      {"Costa 3.50 euro. Poi", {"Costa 3.50 euro.", "Poi"}},
      {"Dott. Rossi", {"Dott.", "Rossi"}},
      {"Fine.   \n  Nuovo", {"Fine.", "Nuovo"}},
      {"   \n\t ", {}},
      {"", {}},
      // U+00D7 is inside the range; U+00DE is not.
      {"a. \xC3\x97 b. \xC3\x9E c", {"a.", "\xC3\x97 b. \xC3\x9E c"}},
      // An ellipsis character or a closing quote before the space blocks the cut.
      {"Ecco\xE2\x80\xA6 Poi \"Va.\" Bene", {"Ecco\xE2\x80\xA6 Poi \"Va.\" Bene"}},
      // A no-break space is white space too.
      {"Si.\xC2\xA0No", {"Si.", "No"}},
      {"  Uno.  Due.  ", {"Uno.", "Due."}},
      {"Uno.Due", {"Uno.Due"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_tokenize(c.in), c.out) << "input: " << c.in;
}

TEST(TokenizeSentence, SplitsAtNonWordCharacters) {
  struct Case {
    std::string in;
    Strings out;
  } cases[] = {
      {"L'Italia, nel 2024!", {"l", "italia", "nel", "2024"}},
      {"L\xE2\x80\x99Italia, nel 2024!", {"l\xE2\x80\x99italia", "nel", "2024"}},
      {"PERCH\xC3\x89 \xC3\x80nCORA", {"perch\xC3\xA9", "\xC3\xA0ncora"}},
      {"x\xC2\xB2+\xE2\x85\xA0=y", {"x\xC2\xB2", "\xE2\x85\xB0", "y"}},  // No and Nl are numbers; Ⅰ lower-cases to ⅰ
      {"--- ... !!!", {}},
      {"", {}},
      // Full lower-case mapping: one capital may become two characters.
      {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_sentence(c.in), c.out) << "input: " << c.in;
}

TEST(TextStatistics, CountsWordsAndSentences) {
  auto empty = compute_text_statistics("");
  EXPECT_EQ(empty.total_words, 0u);
  EXPECT_EQ(empty.sentence_count, 1u);
  EXPECT_EQ(empty.average_words_per_sentence, 0.0);

  auto [words, sentences, average] = compute_text_statistics("Uno due. Tre");
  EXPECT_EQ(words, 3u);
  EXPECT_EQ(sentences, 2u);
  EXPECT_EQ(average, 1.5);

  // Words are white-space separated: punctuation-only runs count too.
  auto s = compute_text_statistics("Ciao , mondo!  Sì");
  EXPECT_EQ(s.total_words, 4u);
  EXPECT_EQ(s.sentence_count, 2u);
}

TEST(Stopwords, ExactMembership) {
  EXPECT_EQ(STOPWORDS.size(), 45u);
  for (const char* w : {"a", "il", "quello", "you", "the", "e", "della"}) EXPECT_TRUE(STOPWORDS.contains(w)) << w;
  for (const char* w : {"Il", "THE", "il ", "", "dell", "casa"}) EXPECT_FALSE(STOPWORDS.contains(w)) << w;
}
