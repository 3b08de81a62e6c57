/*
 * Builds the `word_improve` report from readability statistics, up to three overlong sentences and
 * often repeated long words, plus the tips these trigger. load_text reads only DOCX, TXT and MD
 * files and folds them to one normalized line. execute_word_improve passes that text to the
 * statistics, to a sentence walk that stops early and to detect_repeated_words, then renders one
 * Italian report.
 */
#include "documents/word_analysis.hpp"

#include <fmt/format.h>


#include "tools/tool_params.hpp"
#include "documents/file_access.hpp"
#include "documents/number_format.hpp"
#include "documents/summary.hpp"
#include "text/text_analysis.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

using namespace corvane::documents;

namespace {

std::size_t white_space_words(std::string_view s) {
  std::size_t words = 0, i = 0;
  bool in_word = false;
  while (i < s.size()) {
    // Words are runs of non-white code points; next advances i past each code point it decodes.
    bool space = unicode::is_white_space(unicode::next(s, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

Result<std::string> load_text(const std::string& path) {
  const std::string ext = to_lower(extension_of(path));
  if (auto ok = check_document_path(path, {.system_words = ext == "docx"}); !ok) return fail(ok.error());
  Result<std::string> text = ext == "docx"                  ? extract_text_from_docx(path)
                             : ext == "txt" || ext == "md" ? read_utf8_file(path)
                                                           : fail("Formato non supportato per miglioramento Word: " + ext);
  // A read failure or an unsupported format is returned as it is, before normalizing.
  if (!text) return text;
  text::normalize_whitespace_in_place(*text);
  // Emptiness is checked after normalizing, so a file holding only white space is refused.
  if (text->empty()) return fail("Il documento è vuoto o non contiene testo leggibile");
  return text;
}

}  // namespace

std::vector<std::string> detect_repeated_words(std::string_view text) {
  // Words of equal count in the order of their first appearance, so that ties come out the
  // same way every run.
  return text::most_frequent_words(text, [](std::string_view w) { return w.size() > 4; }, 5, 5);
}

Result<std::string> execute_word_improve(const json::Json& parameters) {
  auto path = tools::required_text(parameters, "path");
  if (!path) return fail(path.error());
  auto text = context(load_text(*path), "Impossibile analizzare il file Word: " + *path);
  if (!text) return fail(text.error());

  text::TextStatistics stats = text::compute_text_statistics(*text);
  std::vector<std::string> long_sentences;
  text::for_each_sentence(*text, [&](std::string_view s) {
    if (white_space_words(s) > 25) long_sentences.emplace_back(s);
    // Returning false once three long sentences are held stops the walk early.
    return long_sentences.size() < 3;
  });
  std::vector<std::string> repeated = detect_repeated_words(*text);

  std::vector<std::string> tips;
  if (stats.average_words_per_sentence > 20.0)
    tips.push_back("Riduci la lunghezza media delle frasi per migliorare la leggibilità (target < 20 parole)");
  // This tip appears only when the cap of three was reached. One or two long sentences are still
  // listed below without it.
  if (long_sentences.size() == 3) tips.push_back("Spezza le frasi molto lunghe per agevolare la comprensione");
  if (!repeated.empty())
    tips.push_back(fmt::format("Varietà lessicale: sostituisci parole ripetute frequentemente ({})",
                               fmt::join(repeated, ", ")));

  std::string report = fmt::format(
      "🖋️ Miglioramento documento Word\n- parole totali: {}\n- frasi: {}\n- lunghezza media frase: {} parole\n\n",
      stats.total_words, stats.sentence_count, fixed_decimal(stats.average_words_per_sentence, 1));
  if (tips.empty()) {
    report += "Il documento ha già una buona struttura e stile.\n";
  } else {
    report += "**Suggerimenti**\n";
    for (auto& t : tips) report += "- " + t + "\n";
  }
  if (!long_sentences.empty()) {
    report += "\n**Frasi lunghe da rivedere**\n";
    for (auto& s : long_sentences) report += "- " + s + "\n";
  }
  return report;
}

}  // namespace corvane::documents
