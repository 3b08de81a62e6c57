/*
 * Turns an Italian question into a search query and classifies what it asks for. The word patterns
 * are ICU regular expressions, each compiled once in a function-local static. refine_web_query
 * strips a leading command and a redundant "ovvero la giornata odierna" phrase, replaces relative
 * day words with dates from italian_date, and writes a note for each change. bound_query then cuts
 * the result to kMaxQueryBytes at a word boundary.
 */
#include "web_search/query.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <ctime>
#include <memory>

#include "text/text_analysis.hpp"
#include "support/unicode.hpp"
#include "web_search/clock.hpp"

namespace corvane::web_search {

namespace {

// A pattern compiled once and shared read-only. "\s" is widened to the White_Space
// property, which ICU's own "\s" does not fully cover.
class Pattern {
 public:
  // Each backslash pair is copied whole before the next character is read, so an escaped backslash
  // followed by "s" keeps a literal "s", and only a real "\s" is widened.
  explicit Pattern(std::string_view source) {
    std::string text;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == 's') {
        text += "\\p{White_Space}";
        ++i;
      } else if (source[i] == '\\' && i + 1 < source.size()) {
        text += source.substr(i, 2);
        ++i;
      } else {
        text += source[i];
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), 0, pe, status));
    if (U_FAILURE(status)) std::abort();  // the patterns are constants
  }

  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    // Each caller treats a null matcher as no match.
    return U_SUCCESS(status) ? std::move(m) : nullptr;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

icu::UnicodeString u16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string u8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool matches_anywhere(const Pattern& p, std::string_view text) {
  icu::UnicodeString u = u16(text);
  auto m = p.matcher(u);
  UErrorCode status = U_ZERO_ERROR;
  return m && m->find(0, status) && U_SUCCESS(status);
}

// Every match replaced by the literal text.
std::string replace_all(const Pattern& p, std::string_view text, std::string_view replacement) {
  icu::UnicodeString u = u16(text);
  auto m = p.matcher(u);
  if (!m) return std::string(text);
  icu::UnicodeString out;
  icu::UnicodeString rep = u16(replacement);
  int32_t last = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find()) {
    // Positions are UTF-16 code units of u, which is why the text is converted first and the
    // result converted back at the end.
    int32_t s = m->start(status), e = m->end(status);
    if (U_FAILURE(status)) break;
    out.append(u, last, s - last);
    out.append(rep);
    last = e;
    if (e == s) break;  // none of these patterns can match empty text
  }
  out.append(u, last, u.length() - last);
  return u8(out);
}

const Pattern& news_re() {
  static const Pattern p(
      R"((?i)\b(notizie|ultime\s+notizie|ultimissime|news|aggiornamenti|rassegna\s+stampa|breaking\s+news)\b)");
  return p;
}
const Pattern& analysis_re() {
  static const Pattern p(
      R"((?i)\b(analisi|analizza|analitica|approfondisci|approfondimento|teoria|studio|ricerca|confronta|spiega)\b)");
  return p;
}
// The pattern takes the command verb, then punctuation, then any run of articles and prepositions:
// "Cercami le ultime notizie" leaves "ultime notizie".
const Pattern& command_prefix_re() {
  static const Pattern p(
      R"((?i)^\s*(?:cerca|trova|mostra(?:mi)?|dammi|forniscimi|ricerca|ricercami|cercami|indicami|parlami|fammi\s+vedere|elenca|lista|analizza)\b[\s,.:;-]*(?:\b(?:le|la|il|i|gli|dei|degli|delle|del|della|per|di|sulle|sui|sul|alla|allo|ai|agli|sugli|sulla|sulle|l')\b\s*)*)");
  return p;
}
const Pattern& redundant_odierna_re() {
  static const Pattern p(R"((?i)[,;]?\s*ovvero\s+la\s+giornata\s+odierna)");
  return p;
}
const Pattern& giornata_odierna_re() {
  static const Pattern p(R"((?i)\bgiornat[ae]\s+odiern[ae]\b)");
  return p;
}
const Pattern& odierna_word_re() {
  static const Pattern p(R"((?i)\bodiern[oaie]\b)");
  return p;
}
const Pattern& oggi_re() {
  static const Pattern p(R"((?i)\boggi\b)");
  return p;
}
const Pattern& ieri_re() {
  static const Pattern p(R"((?i)\bieri\b)");
  return p;
}
const Pattern& domani_re() {
  static const Pattern p(R"((?i)\bdomani\b)");
  return p;
}

const char* const kIgnoredCommandNote =
    "Ho ignorato l'istruzione iniziale per concentrarmi sui termini di ricerca principali.";

// One relative-day step: every match becomes the date text, with a note naming the keyword.
void apply_relative_keyword(std::string& text, const Pattern& pattern, date::year_month_day day,
                            std::string_view keyword, std::vector<std::string>& notes) {
  // The step does nothing when the keyword is absent, and it pushes a note only when the
  // replacement changed the text.
  if (!matches_anywhere(pattern, text)) return;
  std::string date_text = italian_date(day);
  std::string replaced = replace_all(pattern, text, date_text);
  if (replaced == text) return;
  text = std::move(replaced);
  notes.push_back("Ho interpretato '" + std::string(keyword) + "' come " + date_text + ".");
}

date::year_month_day local_today(const Clock& clock) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock());
  std::tm tm{};
  // The date is read in the process's local time zone, so near midnight it can differ from the UTC
  // day.
  localtime_r(&t, &tm);
  return date::year_month_day{date::year{tm.tm_year + 1900}, date::month{static_cast<unsigned>(tm.tm_mon + 1)},
                              date::day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace

std::string italian_date(date::year_month_day day) {
  static const char* const months[] = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                       "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
  // No leading zero is written. The month indexes the array as month()-1, so it must be 1 to 12.
  return std::to_string(static_cast<unsigned>(day.day())) + " " + months[static_cast<unsigned>(day.month()) - 1] +
         " " + std::to_string(static_cast<int>(day.year()));
}

QueryIntent classify_query_intent(std::string_view query) {
  std::string_view t = unicode::trim(query);
  if (t.empty()) return QueryIntent::General;
  // News words are tested first, so a question that holds both kinds, such as "analisi delle
  // ultime notizie", counts as News.
  if (matches_anywhere(news_re(), t)) return QueryIntent::News;
  if (matches_anywhere(analysis_re(), t)) return QueryIntent::Analysis;
  return QueryIntent::General;
}

RefinedQuery refine_web_query(std::string_view query, const Clock& clock) {
  const std::string_view trimmed = unicode::trim(query);
  // Blank input yields an empty query and no notes.
  if (trimmed.empty()) return {};
  std::string working(trimmed);
  std::vector<std::string> notes;

  {
    icu::UnicodeString u = u16(working);
    auto m = command_prefix_re().matcher(u);
    UErrorCode status = U_ZERO_ERROR;
    if (m && m->find(0, status) && U_SUCCESS(status)) {
      int32_t end = m->end(status);
      std::string rest(unicode::trim(u8(u.tempSubString(end))));
      // When the command is all there is, as in "cerca", the text is kept as it was and no note is
      // written.
      if (!rest.empty()) {
        working = std::move(rest);
        notes.emplace_back(kIgnoredCommandNote);
      }
    }
  }

  if (matches_anywhere(redundant_odierna_re(), working)) {
    std::string removed = replace_all(redundant_odierna_re(), working, "");
    // The phrase is removed only when something remains, so a query made of nothing but the phrase
    // keeps it for the date steps below.
    if (!unicode::trim(removed).empty()) working = std::move(removed);
  }

  const date::year_month_day today = local_today(clock);
  const date::sys_days today_days{today};
  // "giornata odierna" is handled before "odierna", so the whole phrase becomes one date instead
  // of leaving "giornata" in front of it.
  apply_relative_keyword(working, giornata_odierna_re(), today, "giornata odierna", notes);
  apply_relative_keyword(working, odierna_word_re(), today, "odierna", notes);
  apply_relative_keyword(working, oggi_re(), today, "oggi", notes);
  // Arithmetic on sys_days crosses month and year ends: a today of 1 marzo 2026 gives ieri 28
  // febbraio 2026.
  apply_relative_keyword(working, ieri_re(), date::year_month_day{today_days - date::days{1}}, "ieri", notes);
  apply_relative_keyword(working, domani_re(), date::year_month_day{today_days + date::days{1}}, "domani", notes);

  RefinedQuery result;
  std::string folded(unicode::trim(text::normalize_whitespace(working)));
  // Whitespace is folded to single blanks; if nothing is left, the trimmed original is used.
  result.query = folded.empty() ? std::string(trimmed) : std::move(folded);
  if (!notes.empty()) {
    std::string joined;
    for (const auto& n : notes) {
      if (!joined.empty()) joined += ' ';
      joined += n;
    }
    result.notes = std::move(joined);
  }
  return result;
}

std::string bound_query(std::string_view query) {
  if (query.size() <= kMaxQueryBytes) return std::string(query);
  std::size_t chars_end = 0, words_end = 0;
  for (std::size_t i = 0; i < query.size();) {
    const std::size_t at = i;
    const char32_t cp = unicode::next(query, i);
    // A word that ends right at the bound still fits: the blank after it may not.
    if (unicode::is_white_space(cp)) words_end = at;
    // i is the offset after the code point, so chars_end stops at a character boundary. For
    // example, a two-byte character at bytes 511 and 512 takes i to 513, the loop breaks, and the
    // character is left out.
    if (i > kMaxQueryBytes) break;
    chars_end = i;
  }
  std::string_view words = unicode::trim_end(query.substr(0, words_end));
  // With no blank before the bound, words is empty, and the cut falls after the last whole
  // character instead.
  return std::string(unicode::trim(words).empty() ? query.substr(0, chars_end) : words);
}

}  // namespace corvane::web_search
