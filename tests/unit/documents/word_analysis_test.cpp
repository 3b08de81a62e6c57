// word_improve: statistics, long sentences, repeated words, suggestions, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "doc_fixtures.hpp"
#include "documents/document_tools.hpp"
#include "documents/word_analysis.hpp"
#include "text/text_analysis.hpp"

using namespace corvane::documents;
using corvane::json::Json;
using corvane::testing::TempDir;

namespace {
// A sentence of n distinct short words (never repeated words), starting with a capital.
std::string sentence(int n, char tag = 'a') {
  // Every word is Ora or a letter plus a number, none over four bytes here, so they never count as
  // repeated words. sentence(n) has n words, e.g. sentence(3) is Ora a1 a2.
  std::string s = "Ora";
  for (int i = 1; i < n; ++i) s += " " + std::string(1, tag) + std::to_string(i);
  return s + ".";
}
// Each copy is preceded by a space, so the result can follow a word or a full stop directly.
std::string repeat(const std::string& w, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + w;
  return s;
}
corvane::Result<std::string> improve(TempDir& d, const std::string& text, const char* name = "t.txt") {
  return word_improve(Json{{"path", d.write(name, text)}});
}
// Returns what follows the first occurrence of title, or an empty string when it is absent.
std::string block(const std::string& report, const std::string& title) {
  auto at = report.find(title);
  return at == std::string::npos ? "" : report.substr(at + title.size());
}
}  // namespace

// Two paragraphs give 6 words in 2 sentences, average 3.0. With no tip and no long sentence, only
// the good-structure line follows.
TEST(WordAnalysis, Example) {
  TempDir d;
  corvane::testing::write_zip(d.path("g.docx"),
                              {{"word/document.xml", "<w:body><w:p><w:t>Il gatto dorme.</w:t></w:p><w:p><w:t>Il cane "
                                                     "abbaia.</w:t></w:p></w:body>"}});
  auto r = word_improve(Json{{"path", d.path("g.docx")}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "🖋️ Miglioramento documento Word\n- parole totali: 6\n- frasi: 2\n- lunghezza media frase: 3.0 parole\n\n"
            "Il documento ha già una buona struttura e stile.\n");
}

// The average tip needs an average above 20, and a sentence is long above 25 words. Two long
// sentences among four short ones give 61 words over 6 sentences, which brings neither tip. Four
// long ones (average 27.5) bring both tips, but only the first three long sentences are listed,
// after a blank line.
TEST(WordAnalysis, LengthThresholdsAndLongSentences) {
  TempDir d;
  const std::string avg_tip = "- Riduci la lunghezza media delle frasi per migliorare la leggibilità (target < 20 parole)\n";
  const std::string split_tip = "- Spezza le frasi molto lunghe per agevolare la comprensione\n";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // everything after the statistics
  } cases[] = {
      {"average exactly 20", sentence(20), "Il documento ha già una buona struttura e stile.\n"},
      {"average 20.5", sentence(20) + " " + sentence(21), "**Suggerimenti**\n" + avg_tip},
      {"25 words are not long", sentence(25) + " " + sentence(5) + " " + sentence(5),
       "Il documento ha già una buona struttura e stile.\n"},
      {"26 words are long", sentence(26) + " " + sentence(5) + " " + sentence(5),
       "Il documento ha già una buona struttura e stile.\n\n**Frasi lunghe da rivedere**\n- " + sentence(26) + "\n"},
      {"two long", sentence(26, 'b') + " " + sentence(27, 'c') + repeat(sentence(2), 4),
       "Il documento ha già una buona struttura e stile.\n\n**Frasi lunghe da rivedere**\n- " + sentence(26, 'b') +
           "\n- " + sentence(27, 'c') + "\n"},
      {"four long", sentence(26, 'b') + " " + sentence(27, 'c') + " " + sentence(28, 'd') + " " + sentence(29, 'e'),
       "**Suggerimenti**\n" + avg_tip + split_tip + "\n**Frasi lunghe da rivedere**\n- " + sentence(26, 'b') + "\n- " +
           sentence(27, 'c') + "\n- " + sentence(28, 'd') + "\n"},
  };
  for (const auto& c : cases) {
    auto r = improve(d, c.text);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(block(*r, " parole\n\n"), c.expected) << c.what;
  }
  // 73 words over 4 sentences make 18.25.
  auto r = improve(d, sentence(18) + " " + sentence(18) + " " + sentence(18) + " " + sentence(19));
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("- lunghezza media frase: 18.2 parole\n"), std::string::npos) << *r;  // 18.25, half to even
}

// A word counts when it has more than four bytes and appears at least five times after
// lower-casing: più is four bytes, però five. Results are ordered by count, highest first.
TEST(WordAnalysis, RepeatedWords) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"five times", "Testo" + repeat("parola", 5) + ".", {"parola"}},
      {"four times", "Testo" + repeat("parola", 4) + ".", {}},
      {"four bytes never", "Testo" + repeat("casa", 9) + repeat("più", 9) + ".", {}},
      {"five bytes with an accent", "Testo" + repeat("però", 5) + ".", {"però"}},
      {"case folded", "Documento" + repeat("documento", 2) + repeat("DOCUMENTO", 2) + ".", {"documento"}},
      {"most frequent first", "Testo" + repeat("primo", 5) + repeat("secondo", 7) + ".", {"secondo", "primo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(corvane::documents::detect_repeated_words(c.text), c.words) << c.what;

  std::string seven = "Testo";
  // Seven words each appear six times, but at most five are reported.
  for (const char* w : {"alpha", "bravo", "charlie", "delta", "echos", "foxtrot", "golfo"}) seven += repeat(w, 6);
  EXPECT_EQ(corvane::documents::detect_repeated_words(seven).size(), 5u);
}

// Tens of thousands of distinct words, so the table grows many times over, among words
// counted again in other spellings (capitals, accented capitals whose lower case is spelled
// otherwise), with ties: the same words as counting every lower-cased word in a map.
TEST(WordAnalysis, RepeatedWordsAmongManyDistinct) {
  const std::vector<std::string> spellings[] = {
      {"Àncora", "ÀNCORA", "àncora"}, {"Éclair", "éclair", "ÉCLAIR"}, {"Stessa", "stessa"},
      {"Parola", "PAROLA", "parola"}, {"ultima", "Ultima"}, {"sesta", "SESTA"}};
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    std::string w = "w";
    // Builds w plus four base-26 letters, least significant first and padded with a. Since 60000
    // stays below 26^4, every filler word is distinct and five bytes long, so each appears once.
    for (int n = i; n > 0 || w.size() < 5; n /= 26) w += static_cast<char>('a' + n % 26);
    text += w + " ";
    const auto& forms = spellings[i % 6];
    // In each run of 997 indices the first six insert one spelling of the group chosen by i % 6,
    // so every group's count grows across the text.
    if (i % 997 < 6) text += forms[static_cast<std::size_t>(i) % forms.size()] + " ";
  }
  std::vector<std::string> order;
  std::unordered_map<std::string, std::size_t> counts;
  for (const std::string& w : corvane::text::tokenize_sentence(text)) {
    // The reference follows the detector's rules: words of at most four bytes are skipped, first
    // appearance fixes the order, and stable_sort keeps that order among equal counts.
    if (w.size() <= 4) continue;
    if (counts[w]++ == 0) order.push_back(w);
  }
  std::vector<std::string> expected;
  std::copy_if(order.begin(), order.end(), std::back_inserter(expected), [&](const auto& w) { return counts[w] >= 5; });
  std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
  expected.resize(std::min<std::size_t>(expected.size(), 5));
  // Guards the reference itself, so the comparison checks a full list of five.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(corvane::documents::detect_repeated_words(text), expected);
}

// Three long sentences (26, 27, 28 words) and a 12-word last one give 93 / 4 = 23.25 words on
// average, so all three tips appear. The repeated words are listed most frequent first: ancora six
// times, then sempre five.
TEST(WordAnalysis, AllSuggestionsInOrder) {
  TempDir d;
  std::string text = sentence(26, 'b') + " " + sentence(27, 'c') + " " + sentence(28, 'd') + " Finale" +
                     repeat("ancora", 6) + repeat("sempre", 5) + ".";
  auto r = improve(d, text, "tutto.md");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->find("**Suggerimenti**\n- Riduci la lunghezza media delle frasi per migliorare la leggibilità (target < 20 "
                    "parole)\n- Spezza le frasi molto lunghe per agevolare la comprensione\n- Varietà lessicale: "
                    "sostituisci parole ripetute frequentemente (ancora, sempre)\n\n**Frasi lunghe da rivedere**\n"),
            std::string::npos)
      << *r;
}

// The extension is compared without regard to case and before the file is read, so a.PDF, which
// does not exist, still fails on its format. Missing files carry the operating system's message.
// For a file that is not a ZIP only the outer message is checked, and a path that is not a string
// counts as missing.
TEST(WordAnalysis, Failures) {
  TempDir d;
  d.write("a.doc", "x");
  d.write("a.odt", "x");
  d.write("blank.txt", "  \n \t \n");
  corvane::testing::write_zip(d.path("blank.docx"), {{"word/document.xml", "<w:body><w:p> </w:p></w:body>"}});
  d.write("broken.docx", "not a zip");
  struct Case {
    std::string name, inner;
  } cases[] = {
      {"a.doc", "Formato non supportato per miglioramento Word: doc"},
      {"a.odt", "Formato non supportato per miglioramento Word: odt"},
      {"a.PDF", "Formato non supportato per miglioramento Word: pdf"},
      {"blank.txt", "Il documento è vuoto o non contiene testo leggibile"},
      {"blank.docx", "Il documento è vuoto o non contiene testo leggibile"},
      {"missing.txt", "No such file or directory (os error 2)"},
      {"missing.docx", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = word_improve(Json{{"path", d.path(c.name)}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Impossibile analizzare il file Word: " + d.path(c.name), c.inner}));
  }
  auto broken = word_improve(Json{{"path", d.path("broken.docx")}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Impossibile analizzare il file Word: " + d.path("broken.docx"));
  auto missing = word_improve(Json{{"path", Json::array()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Parametro 'path' mancante");
}
