/*
 * Builds the extractive summary report for `document_summarize`, and the DOCX text extraction that
 * other tools share. A request's path is loaded by extension into one string. Its white space is
 * folded to one line and the text is split into sentences. choose_sentences then picks the
 * highest-scoring sentences, and join prints them in document order under statistics from
 * compute_text_statistics. The sentences are string_views into that one normalized string, so the
 * string must outlive every step up to join. Tags are stripped in place so a large XML body is
 * never copied a second time.
 */
#include "documents/summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "tools/tool_params.hpp"
#include "documents/file_access.hpp"
#include "documents/number_format.hpp"
#include "documents/pdf_text.hpp"
#include "documents/sheet_text.hpp"
#include "documents/spreadsheet.hpp"
#include "text/text_analysis.hpp"
#include "documents/text_limit.hpp"
#include "documents/zip_archive.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

using namespace corvane::documents;

namespace {

// Within the buffer: a tag is at least three bytes and becomes one, so writing never
// overtakes reading (the document body may be hundreds of megabytes).
void replace_tags_in_place(std::string& xml) {
  // w is the write position and i the read position, and w <= i always holds, so memmove inside
  // the one buffer is enough. Example: "a<b>c" keeps "a", writes one space for "<b>", then the
  // tail copy keeps "c", giving "a c".
  std::size_t w = 0, i = 0;
  auto keep = [&](std::size_t from, std::size_t n) {
    std::memmove(xml.data() + w, xml.data() + from, n);
    w += n;
  };
  while (i < xml.size()) {
    std::size_t lt = xml.find('<', i);
    if (lt == std::string::npos) break;
    std::size_t gt = xml.find('>', lt + 1);
    if (gt == std::string::npos) break;  // no tag can close any more
    if (gt == lt + 1) {                  // "<>" is no tag
      keep(i, gt + 1 - i);
      i = gt + 1;
      continue;
    }
    // The text before the tag is kept, then the whole tag becomes a single space, any inner "<"
    // included: "<a<b>" is one tag.
    keep(i, lt - i);
    xml[w++] = ' ';
    i = gt + 1;
  }
  // Whatever follows the last closed tag, an unclosed "<" included, is copied unchanged before the
  // buffer is cut to w.
  keep(std::min(i, xml.size()), xml.size() - std::min(i, xml.size()));
  xml.resize(w);
}

}  // namespace

std::string replace_tags_with_spaces(std::string_view xml) {
  std::string out(xml);
  replace_tags_in_place(out);
  return out;
}

Result<std::string> extract_text_from_docx(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error().outermost());
  auto xml = zip->read("word/document.xml");
  if (!xml) return fail(xml.error().outermost());
  // read yields an optional. An archive that opens but lacks the entry gives an empty value, which
  // gets its own message apart from a read error.
  if (!*xml) return fail("il documento DOCX non contiene word/document.xml");
  std::string text = std::move(**xml);
  // The UTF-8 check runs on the raw XML before any byte is moved, so invalid input fails instead
  // of yielding mangled text.
  if (!unicode::is_valid_utf8(text)) return fail("word/document.xml non è testo UTF-8 valido");
  replace_tags_in_place(text);
  text::normalize_whitespace_in_place(text);
  return text;
}

namespace {

Result<std::string> load_document(const std::string& path) {
  // Dispatch is on the lower-cased extension, so "Report.PDF" takes the PDF branch. Only the
  // workbook kinds get a directory message of their own.
  const std::string ext = to_lower(extension_of(path));
  const auto book = workbook_kind(ext);
  if (auto ok = check_document_path(path, {.missing = "File non trovato: " + path,
                                           .directory = book ? std::optional(workbook_directory_error(*book)) : std::nullopt,
                                           .system_words = ext == "docx"});
      !ok)
    return fail(ok.error());
  if (ext == "pdf") return pdf_pages_text(path);
  if (ext == "docx") return extract_text_from_docx(path);
  if (book) return workbook_text(path, *book, DecimalStyle::FourDecimals);
  // Any other extension reaches the final failure, which names it.
  if (ext == "txt" || ext == "csv" || ext == "md") return read_utf8_file(path);
  return fail("Formato file non supportato per riassunto: " + ext);
}

std::string join(const std::vector<std::string_view>& sentences, const std::vector<std::size_t>& indices) {
  std::string out;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    // Sentences are separated by " \n", so each one starts its own line in the report.
    if (k) out += " \n";
    out += sentences[indices[k]];
  }
  return out;
}

// Indices of the `keep` best sentences by the summed document frequency of their
// content words, in document order. The words are read twice rather than kept: a
// large document's word list would weigh many times its text.
std::vector<std::size_t> choose_sentences(const std::vector<std::string_view>& sentences, std::size_t keep) {
  text::WordMap<std::size_t> counts;
  for (auto s : sentences)
    text::for_each_word(s, [&](std::string_view w) {
      // Words of at most two bytes and stopwords are never counted, so in the second pass they add
      // nothing to a score.
      if (w.size() <= 2 || text::STOPWORDS.contains(w)) return;
      if (auto it = counts.find(w); it != counts.end()) ++it->second;
      else counts.emplace(std::string(w), 1);
    });
  std::vector<std::pair<std::size_t, double>> scored;
  scored.reserve(sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    double score = 0;
    text::for_each_word(sentences[i], [&](std::string_view w) {
      // Each occurrence adds the word's total count. A word seen 3 times in the document adds 3
      // each time it appears, so 6 in a sentence that has it twice. Longer sentences therefore
      // tend to score higher.
      if (auto it = counts.find(w); it != counts.end()) score += double(it->second);
    });
    scored.push_back({i, score});
  }
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    // Equal scores keep the earlier sentence first, so the choice is the same on every run.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < keep && k < scored.size(); ++k) chosen.push_back(scored[k].first);
  // The chosen indices are sorted back into document order for join.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace

Result<std::string> execute_document_summarize(const json::Json& parameters) {
  auto path = tools::required_text(parameters, "path");
  if (!path) return fail(path.error());
  std::size_t max_sentences = 5;
  // max_sentences defaults to 5, and a given value is clamped: 0 becomes 1 and 50 becomes 10.
  if (auto n = tools::integer(parameters, "max_sentences")) max_sentences = std::size_t(std::clamp<std::int64_t>(*n, 1, 10));

  auto text = context(load_document(*path), "Impossibile leggere il documento: " + *path);
  if (!text) return fail(text.error());
  std::string normalized = std::move(*text);
  // The text is normalized again whatever the loader did, so every format reaches sentence
  // splitting as a single line.
  text::normalize_whitespace_in_place(normalized);
  if (unicode::trim(normalized).empty()) return fail("Il documento non contiene testo analizzabile");

  std::vector<std::string_view> sentences;
  text::for_each_sentence(normalized, [&](std::string_view s) {
    sentences.push_back(s);
    // Returning true lets the walk go on to the last sentence.
    return true;
  });
  std::vector<std::size_t> chosen;
  // When the request keeps at least as many sentences as exist, every sentence is shown without
  // scoring.
  if (max_sentences >= sentences.size()) {
    for (std::size_t i = 0; i < sentences.size(); ++i) chosen.push_back(i);
  } else {
    chosen = choose_sentences(sentences, max_sentences);
  }
  // The statistics cover the whole text, not only the chosen sentences.
  text::TextStatistics stats = text::compute_text_statistics(normalized);
  return fmt::format(
      "📝 Riassunto documento\n- parole totali: {}\n- frasi stimate: {}\n- lunghezza media frase: {} parole\n\n"
      "**Riassunto**\n{}",
      stats.total_words, stats.sentence_count, fixed_decimal(stats.average_words_per_sentence, 1),
      join(sentences, chosen));
}

}  // namespace corvane::documents
