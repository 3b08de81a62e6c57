#include "documents/summary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "agent/tool_params.hpp"
#include "documents/file_access.hpp"
#include "documents/number_format.hpp"
#include "documents/pdf_text.hpp"
#include "documents/sheet_text.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/text_analysis.hpp"
#include "documents/text_limit.hpp"
#include "documents/zip_archive.hpp"
#include "support/unicode.hpp"

namespace corvane::agent {

using namespace corvane::documents;

std::string replace_tags_with_spaces(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  std::size_t i = 0;
  while (i < xml.size()) {
    std::size_t lt = xml.find('<', i);
    if (lt == std::string_view::npos) break;
    std::size_t gt = xml.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no tag can close any more
    if (gt == lt + 1) {                       // "<>" is no tag
      out.append(xml.substr(i, gt + 1 - i));
      i = gt + 1;
      continue;
    }
    out.append(xml.substr(i, lt - i));
    out += ' ';
    i = gt + 1;
  }
  out.append(xml.substr(std::min(i, xml.size())));
  return out;
}

Result<std::string> extract_text_from_docx(const std::string& path) {
  // Opening first gives the operating system's own message for a missing file.
  int fd = path.find('\0') == std::string::npos ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0) return fail(os_error(path.find('\0') == std::string::npos ? errno : ENOENT));
  ::close(fd);
  if (auto regular = refuse_special_file(path); !regular) return fail(regular.error());
  if (auto why = not_regular_file(path)) return fail(*why);
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error().message());
  auto xml = zip->read("word/document.xml");
  if (!xml) return fail(xml.error().message());
  if (!*xml) return fail("il documento DOCX non contiene word/document.xml");
  if (!unicode::is_valid_utf8(**xml)) return fail("word/document.xml non è testo UTF-8 valido");
  return normalize_whitespace(replace_tags_with_spaces(**xml));
}

namespace {

Result<std::string> load_document(const std::string& path) {
  if (!path_exists(path)) return fail("File non trovato: " + path);
  if (auto regular = refuse_special_file(path); !regular) return fail(regular.error());
  const std::string ext = to_lower(extension_of(path));
  if (ext == "pdf") return pdf_pages_text(path);
  if (ext == "docx") return extract_text_from_docx(path);
  if (ext == "xlsx" || ext == "xls" || ext == "ods") {
    auto book = open_workbook(path, ext == "xlsx" ? WorkbookKind::Xlsx
                                    : ext == "xls" ? WorkbookKind::Xls
                                                   : WorkbookKind::Ods);
    if (!book) return fail(book.error());
    std::string text;
    const auto& names = book->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto range = book->range(i);
      if (!range) {
        if (is_document_too_large(range.error())) return fail(range.error());
        continue;  // an unreadable sheet is skipped
      }
      if (auto ok = append_range_text(text, names[i], *range); !ok) return fail(ok.error());
    }
    return text;
  }
  if (ext == "txt" || ext == "csv" || ext == "md") return read_utf8_file(path);
  return fail("Formato file non supportato per riassunto: " + ext);
}

std::string join(const std::vector<std::string>& sentences, const std::vector<std::size_t>& indices) {
  std::string out;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k) out += " \n";
    out += sentences[indices[k]];
  }
  return out;
}

// Indices of the `keep` best sentences by the summed document frequency of their
// content words, in document order.
std::vector<std::size_t> choose_sentences(const std::vector<std::string>& sentences, std::size_t keep) {
  std::vector<std::vector<std::string>> words;
  words.reserve(sentences.size());
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& s : sentences) {
    words.push_back(tokenize_sentence(s));
    for (const auto& w : words.back())
      if (w.size() > 2 && !STOPWORDS.contains(w)) ++counts[w];
  }
  std::vector<std::pair<std::size_t, double>> scored;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    double score = 0;
    for (const auto& w : words[i])
      if (auto it = counts.find(w); it != counts.end()) score += double(it->second);
    scored.push_back({i, score});
  }
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < keep && k < scored.size(); ++k) chosen.push_back(scored[k].first);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace

Result<std::string> execute_document_summarize(const json::Json& parameters) {
  auto path = required_text(parameters, "path");
  if (!path) return fail(path.error());
  std::size_t max_sentences = 5;
  if (auto n = integer(parameters, "max_sentences")) max_sentences = std::size_t(std::clamp<std::int64_t>(*n, 1, 10));

  auto text = context(load_document(*path), "Impossibile leggere il documento: " + *path);
  if (!text) return fail(text.error());
  std::string normalized = normalize_whitespace(*text);
  if (unicode::trim(normalized).empty()) return fail("Il documento non contiene testo analizzabile");

  std::vector<std::string> sentences = sentence_tokenize(normalized);
  std::vector<std::size_t> chosen;
  if (max_sentences >= sentences.size()) {
    for (std::size_t i = 0; i < sentences.size(); ++i) chosen.push_back(i);
  } else {
    chosen = choose_sentences(sentences, max_sentences);
  }
  TextStatistics stats = compute_text_statistics(normalized);
  return fmt::format(
      "📝 Riassunto documento\n- parole totali: {}\n- frasi stimate: {}\n- lunghezza media frase: {} parole\n\n"
      "**Riassunto**\n{}",
      stats.total_words, stats.sentence_count, fixed_decimal(stats.average_words_per_sentence, 1),
      join(sentences, chosen));
}

}  // namespace corvane::agent
