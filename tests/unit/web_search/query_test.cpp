/*
 * Tests classify_query_intent, refine_web_query, bound_query and italian_date. The FixedClock
 * fixture's use replaces clock_ with a lambda returning a chosen instant, and refine passes that
 * clock so date words resolve to known days.
 */
#include "web_search/query.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "web_search/clock.hpp"

using namespace corvane::web_search;
using namespace std::chrono;

namespace {

sys_seconds at(int y, unsigned m, unsigned d, int h) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{h};
}

// Noon UTC keeps the local date the same in every zone within eleven hours of UTC.
class FixedClock : public ::testing::Test {
 protected:
  void use(sys_seconds t) {
    clock_ = [t] { return system_clock::time_point{t}; };
  }
  RefinedQuery refine(std::string_view query) { return refine_web_query(query, clock_); }
  Clock clock_ = system_now;
};

const char* const N1 = "Ho ignorato l'istruzione iniziale per concentrarmi sui termini di ricerca principali.";

}  // namespace

// Phrases match regardless of case and across any White_Space between their words, but they need a
// word boundary on both sides. A keyword joined to another letter, accented or not, does not
// count, while parentheses do bound it. "Spiegami la relatività" is General, but adding "teoria
// della" makes it Analysis.
TEST(QueryIntent, Classification) {
  struct Case {
    const char* text;
    QueryIntent intent;
  } cases[] = {
      {"", QueryIntent::General},
      {" \t\n ", QueryIntent::General},
      {"Ultime notizie sul meteo", QueryIntent::News},
      {"Spiegami la teoria della relatività", QueryIntent::Analysis},
      {"Spiegami la relatività", QueryIntent::General},
      {"ricerca sulle ultime notizie", QueryIntent::News},
      {"RASSEGNA\xC2\xA0STAMPA di oggi", QueryIntent::News},  // NBSP between the words
      {"breaking\u3000news", QueryIntent::News},
      // Every White_Space character separates a phrase's words, NEL and vertical tab too.
      {"rassegna\u0085stampa", QueryIntent::News},
      {"rassegna\vstampa", QueryIntent::News},
      {"rassegnastampa", QueryIntent::General},
      {"notiziesportive", QueryIntent::General},
      // An accented letter is a word character: no boundary between it and the keyword.
      {"ricercà", QueryIntent::General},
      {"àstudio", QueryIntent::General},
      {"(studio)", QueryIntent::Analysis},
      {"Confronta due città", QueryIntent::Analysis},
      {"che tempo fa", QueryIntent::General},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_query_intent(c.text), c.intent) << c.text;
}

// Refinement trims the text and folds line breaks into one space, keeping inner runs of spaces. It
// strips a leading request phrase and its punctuation when more follows, and adds N1 when it does.
// Date words become the clock's date, with one note per distinct word. A trailing "ovvero la
// giornata odierna" clause after other text is dropped without a note.
TEST_F(FixedClock, RefinementExamples) {
  use(at(2026, 3, 7, 12));
  struct Case {
    const char* in;
    const char* query;
    std::optional<std::string> notes;
  } cases[] = {
      {"", "", std::nullopt},
      {"   ", "", std::nullopt},
      {"Cerca le ultime notizie di oggi", "ultime notizie di 7 marzo 2026",
       std::string(N1) + " Ho interpretato 'oggi' come 7 marzo 2026."},
      {"Cerca", "Cerca", std::nullopt},
      {"analizza la", "analizza la", std::nullopt},
      {"Giornate odierne a Roma", "7 marzo 2026 a Roma", "Ho interpretato 'giornata odierna' come 7 marzo 2026."},
      {"Meteo, ovvero la giornata odierna", "Meteo", std::nullopt},
      {"ovvero la giornata odierna", "ovvero la 7 marzo 2026", "Ho interpretato 'giornata odierna' come 7 marzo 2026."},
      {"OGGI e Oggi", "7 marzo 2026 e 7 marzo 2026", "Ho interpretato 'oggi' come 7 marzo 2026."},
      {"oggigiorno", "oggigiorno", std::nullopt},
      {"la cronaca odierna", "la cronaca 7 marzo 2026", "Ho interpretato 'odierna' come 7 marzo 2026."},
      {"  meteo\n\n   Roma  \r\n", "meteo Roma", std::nullopt},
      {"a  b\nc", "a  b c", std::nullopt},
      {"Mostrami: i prezzi", "prezzi", std::string(N1)},
      {"fammi\xC2\xA0vedere l'orario", "orario", std::string(N1)},
      {"trovami tutto", "trovami tutto", std::nullopt},
      {"Trova, per... gli ultimi dati", "... gli ultimi dati", std::string(N1)},
      // No boundary after the keyword when an accented letter follows.
      {"oggià", "oggià", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = refine(c.in);
    EXPECT_EQ(r.query, c.query) << c.in;
    EXPECT_EQ(r.notes, c.notes) << c.in;
  }
}

// From 1 January 2026, ieri and domani cross into both neighbouring years; the notes follow the
// order of the words in the text.
TEST_F(FixedClock, YesterdayAndTomorrowAcrossTheYear) {
  use(at(2026, 1, 1, 12));
  auto r = refine("notizie di ieri e di domani");
  EXPECT_EQ(r.query, "notizie di 31 dicembre 2025 e di 2 gennaio 2026");
  EXPECT_EQ(r.notes,
            "Ho interpretato 'ieri' come 31 dicembre 2025. Ho interpretato 'domani' come 2 gennaio 2026.");
}

TEST_F(FixedClock, TodayIsTheLocalDate) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XXX-14", 1);  // fourteen hours ahead of UTC
  tzset();
  // 11:00 UTC on 31 December is 01:00 on 1 January at fourteen hours ahead, so oggi must become
  // the local next day.
  use(at(2025, 12, 31, 11));
  auto r = refine("meteo oggi");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(r.query, "meteo 1 gennaio 2026");
}

// Keeps at most kMaxQueryBytes bytes, cutting at the last space within the bound. A single word
// that is too long is cut after its last whole UTF-8 character.
TEST(QueryBound, CutsAfterTheLastWholeWordWithinTheBound) {
  const std::string word = "parola ";  // 7 bytes
  const std::string fits(kMaxQueryBytes, 'a');
  const std::string accented = std::string(kMaxQueryBytes - 1, 'a') + "\xC3\xA8";  // è split by the bound
  struct Case {
    std::string query;
    std::string bounded;
  } cases[] = {
      {"notizie di oggi", "notizie di oggi"},
      {fits, fits},
      {fits + "b", fits},                                // one word: its whole characters
      {accented, std::string(kMaxQueryBytes - 1, 'a')},  // never half a character
      {fits + " altro", fits},                           // the word that ends at the bound stays
      {std::string(kMaxQueryBytes, ' ') + "x", std::string(kMaxQueryBytes, ' ')},
  };
  for (const auto& c : cases) EXPECT_EQ(bound_query(c.query), c.bounded) << c.query.size();
  std::string many;
  while (many.size() <= 2 * kMaxQueryBytes) many += word;
  const std::string cut = bound_query(many);
  EXPECT_LE(cut.size(), kMaxQueryBytes);
  EXPECT_GT(cut.size(), kMaxQueryBytes - word.size());
  EXPECT_TRUE(many.starts_with(cut + " "));
  EXPECT_TRUE(cut.ends_with("parola"));
}

// The day has no leading zero, the month is its lowercase Italian name, and the year is written in
// full.
TEST(ItalianDate, Months) {
  EXPECT_EQ(italian_date(date::year{2026} / 8 / 5), "5 agosto 2026");
  EXPECT_EQ(italian_date(date::year{2024} / 12 / 31), "31 dicembre 2024");
}
