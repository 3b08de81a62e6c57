/*
 * Runs the web_search tool. execute_web_search refines and bounds the query, asks the
 * instant-answer service, keeps only trusted sources through keep_trusted (which uses or falls
 * back to the news feed), and write_answer renders them in Italian as numbered Markdown.
 * build_web_search_context runs the same search for a message that reads as news or analysis and
 * turns the text into source instructions for the model; it relies on write_answer's footer and
 * warning wording. tools registers the search as a single tool.
 */
#include "web_search/web_search.hpp"

#include <algorithm>
#include <chrono>

#include "support/http_client.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"
#include "tools/tool_params.hpp"
#include "web_search/news.hpp"
#include "web_search/query.hpp"
#include "web_search/trusted.hpp"

namespace corvane::web_search {

namespace {

// unicode::take_chars cuts each snippet to this many.
constexpr std::size_t kSnippetChars = 220;
constexpr auto kTimeout = std::chrono::seconds(10);
constexpr const char* kUserAgent = "Corvane-Agent/1.0 (+https://corvane.app)";

// This must remain a prefix of the warning that write_answer prints when nothing is found, because
// build_web_search_context detects an empty search by finding it.
constexpr std::string_view kNothingFound = "⚠️ Non ho trovato risultati strutturati";

struct WebEntry {
  std::string title;
  std::optional<std::string> snippet;
  std::optional<std::string> url;
};

std::string base_of(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The link's host name as the parser gives it, or the link itself.
std::string domain_or_link(const std::string& link) {
  auto u = url::parse(link);
  auto d = u ? u->domain() : std::nullopt;
  // A host that is not a name, such as an address, shows the full link instead.
  return d && !d->empty() ? *d : link;
}

std::optional<std::string> non_blank_string(const json::Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (unicode::trim(s).empty()) return std::nullopt;
  // The string is returned as stored, not trimmed; trimming only decides whether it is blank.
  return s;
}

void push_entry(std::vector<WebEntry>& entries, std::size_t maximum, std::string_view text,
                std::optional<std::string_view> link, std::size_t& discarded) {
  // Once maximum entries exist, further input is dropped without being counted.
  if (entries.size() >= maximum) return;
  text = unicode::trim(text);
  if (text.empty()) return;
  WebEntry entry;
  // Text such as "Rome - Capital of Italy" splits at the first " - " into the title "Rome" and the
  // snippet "Capital of Italy".
  std::size_t dash = text.find(" - ");
  if (dash == std::string_view::npos) {
    entry.title = std::string(text);
  } else {
    entry.title = std::string(unicode::trim(text.substr(0, dash)));
    std::string_view rest = unicode::trim(text.substr(dash + 3));
    if (!rest.empty()) entry.snippet = std::string(unicode::take_chars(rest, kSnippetChars));
  }
  if (link) {
    std::string_view l = unicode::trim(*link);
    if (!l.empty()) {
      // An untrusted link discards the whole entry and counts it, while a blank link just leaves
      // the entry without a URL.
      if (!is_trusted_url(l)) {
        ++discarded;
        return;
      }
      entry.url = std::string(l);
    }
  }
  entries.push_back(std::move(entry));
}

// One element of "Results" or one topic: its "Text", with "FirstURL" when that is a string.
void push_topic(std::vector<WebEntry>& entries, std::size_t maximum, const json::Json& topic,
                std::size_t& discarded) {
  if (!topic.is_object()) return;
  auto text = topic.find("Text");
  // Elements without a string "Text" are skipped and are not counted as discarded.
  if (text == topic.end() || !text->is_string()) return;
  std::optional<std::string_view> link;
  auto url = topic.find("FirstURL");
  if (url != topic.end() && url->is_string()) link = url->get_ref<const std::string&>();
  push_entry(entries, maximum, text->get_ref<const std::string&>(), link, discarded);
}

void write_news(std::string& out, const std::vector<NewsItem>& items) {
  out += "📰 Notizie recenti\n";
  std::size_t n = 0;
  for (const auto& item : items) {
    out += std::to_string(++n) + ". [" + item.title + "](" + item.url + ") — " + domain_or_link(item.url) + "\n";
    if (item.snippet) out += "   " + *item.snippet + "\n";
    out += "\n";
  }
}

// Runs a news search and keeps its trusted items; a failed search adds nothing.
std::vector<NewsItem> trusted_news(const http::Client& client, const std::string& query, std::size_t maximum,
                                   std::vector<NormalizedLink>& links, std::size_t& discarded) {
  auto news = fetch_google_news(client, query, maximum);
  // A failed feed fetch is dropped silently, unlike a failed instant-answer request, which fails
  // the whole tool.
  if (!news) return {};
  // Rewritten links are kept even when no item survives, so the answer still reports them.
  links.insert(links.end(), news->links.begin(), news->links.end());
  if (news->items.empty()) return {};
  return filter_trusted_news(std::move(news->items), discarded);
}

bool is_footer_line(std::string_view line) {
  std::string_view l = unicode::trim_start(line);
  // These prefixes must match the footer lines that write_answer writes.
  return l.starts_with("🔗 Altri risultati:") || l.starts_with("🔗 Prova a consultare:");
}

// The instant-answer service's JSON for the query, its failures worded for the tool.
Result<json::Doc> fetch_instant_answer(const http::Client& client, const std::string& encoded) {
  http::Request request;
  // encoded must already be percent-encoded; the fixed parameters ask for JSON without HTML,
  // disambiguation or redirects.
  request.url = base_of(endpoints().instant_answer) + "/?q=" + encoded +
                "&format=json&no_html=1&skip_disambig=1&no_redirect=1&t=corvane-agent";
  request.max_body_bytes = kMaxServiceAnswerBytes;
  auto response = client.send(request);
  if (!response) {
    const auto& f = response.error();
    Error cause(f.description);
    if (f.stage == http::Stage::Body) {
      // This is the same mapping as the news fetch: a body failure with an error status is an
      // invalid answer, any other body failure is unreadable, and a failure at any other stage is
      // a request error.
      if (f.status >= 400) return fail(cause.context("Risposta non valida dal motore di ricerca"));
      return fail(cause.context("Impossibile analizzare la risposta del motore di ricerca"));
    }
    return fail(cause.context("Errore durante la richiesta di ricerca web"));
  }
  if (response->status >= 400)
    return fail(Error("HTTP status " + http::status_line(response->status))
                    .context("Risposta non valida dal motore di ricerca"));
  auto doc = json::parse(response->body);
  if (!doc) return fail(doc.error().context("Impossibile analizzare la risposta del motore di ricerca"));
  return doc;
}

// What a search keeps of its sources: only the trusted ones, with a count of the others.
struct Found {
  // The summary lines are already formatted, links collects every rewritten feed link, and
  // discarded counts each source left out as untrusted, plus a non-blank Answer.
  std::vector<std::string> summary;
  std::vector<WebEntry> entries;
  std::vector<NewsItem> news;
  std::vector<NormalizedLink> links;
  std::size_t discarded = 0;
};

Found keep_trusted(const json::Json& answer, QueryIntent intent, const http::Client& client,
                   const std::string& search, std::size_t maximum) {
  Found f;
  // A non-blank "Answer" field is never shown and always counts as one discarded result.
  if (non_blank_string(answer, "Answer")) ++f.discarded;

  auto abstract_text = non_blank_string(answer, "AbstractText");
  auto abstract_url = non_blank_string(answer, "AbstractURL");
  // The abstract is shown only when it has both text and a trusted URL; text without a URL is
  // dropped without being counted.
  if (abstract_text && abstract_url) {
    if (is_trusted_url(*abstract_url))
      f.summary.push_back("Sintesi principale: " + std::string(unicode::trim(*abstract_text)) + " (fonte: " +
                          *abstract_url + ")");
    else
      ++f.discarded;
  }

  // A news query uses the feed alone; Results and RelatedTopics are read only for the other
  // intents.
  if (intent == QueryIntent::News) {
    f.news = trusted_news(client, search, maximum, f.links, f.discarded);
  } else if (answer.is_object()) {
    auto results = answer.find("Results");
    if (results != answer.end() && results->is_array()) {
      for (const auto& element : *results) {
        if (f.entries.size() >= maximum) break;
        push_topic(f.entries, maximum, element, f.discarded);
      }
    }
    auto related = answer.find("RelatedTopics");
    if (f.entries.size() < maximum && related != answer.end() && related->is_array()) {
      for (const auto& topic : *related) {
        if (f.entries.size() >= maximum) break;
        // An element with its own "Topics" array is flattened one level, and any other element is
        // read as a topic itself.
        auto group = topic.is_object() ? topic.find("Topics") : topic.end();
        if (topic.is_object() && group != topic.end() && group->is_array()) {
          for (const auto& sub : *group) {
            if (f.entries.size() >= maximum) break;
            push_topic(f.entries, maximum, sub, f.discarded);
          }
        } else {
          push_topic(f.entries, maximum, topic, f.discarded);
        }
      }
    }
  }
  // Nothing at all: the news feed may still have trusted items for the query.
  if (f.summary.empty() && f.news.empty() && f.entries.empty())
    f.news = trusted_news(client, search, maximum, f.links, f.discarded);
  return f;
}

std::string write_answer(const std::string& query, const std::string& search, const RefinedQuery& refined,
                         QueryIntent intent, const Found& f, const std::string& more_results) {
  std::string out = "🌐 Ricerca web per \"" + query + "\"\n";
  if (search != query) out += "➡️ Query ottimizzata: \"" + search + "\"\n";
  if (refined.notes) out += "ℹ️ " + *refined.notes + "\n";
  out += "\n";
  for (const auto& line : f.summary) out += line + "\n";
  if (!f.summary.empty()) out += "\n";
  if (!f.news.empty()) write_news(out, f.news);
  if (!f.entries.empty()) {
    std::size_t n = 0;
    for (const auto& e : f.entries) {
      out += std::to_string(++n) + ". ";
      if (e.url) out += "[" + e.title + "](" + *e.url + ") — " + domain_or_link(*e.url) + "\n";
      else out += e.title + "\n";
      if (e.snippet) out += "   " + *e.snippet + "\n";
      out += "\n";
    }
    if (intent == QueryIntent::Analysis && f.entries.size() >= 2)
      out += "ℹ️ Ho incluso più fonti per supportare l'analisi richiesta.\n\n";
  }
  if (f.discarded > 0)
    out += "ℹ️ " + std::to_string(f.discarded) +
           " risultati sono stati scartati perché la fonte non rientra nell'elenco di siti affidabili.\n\n";
  if (!f.links.empty()) {
    out += "🔧 Ho normalizzato i seguenti link provenienti da Google News per puntare alla fonte originale:\n";
    for (const auto& l : f.links) out += "- " + l.feed_link + " → " + l.source_link + "\n";
    out += "\n";
  }
  // The footer is "Altri risultati" when anything was found; otherwise it is the nothing-found
  // warning followed by "Prova a consultare". build_web_search_context depends on both wordings.
  if (!f.summary.empty() || !f.news.empty() || !f.entries.empty()) {
    out += "🔗 Altri risultati: " + more_results;
  } else {
    out += "⚠️ Non ho trovato risultati strutturati dal motore di ricerca.\n";
    out += "🔗 Prova a consultare: " + more_results;
  }
  return out;
}

}  // namespace

Result<std::string> execute_web_search(const json::Json& parameters) {
  auto query_param = tools::required_text(parameters, "query");
  if (!query_param) return fail(query_param.error());
  const std::string& query = *query_param;
  std::size_t maximum = 5;
  // max_results is clamped to 1 through 8 and defaults to 5: 20 gives 8, and 0 gives 1.
  if (auto n = tools::integer(parameters, "max_results")) maximum = static_cast<std::size_t>(std::clamp<std::int64_t>(*n, 1, 8));

  RefinedQuery refined = refine_web_query(query);
  // A model may send a whole document as its query: what leaves the machine is bounded.
  const std::string search = bound_query(unicode::trim(refined.query).empty() ? query : refined.query);
  const QueryIntent intent = classify_query_intent(search);
  // Analysis raises small limits, so a request for 2 results returns up to 4.
  if (intent == QueryIntent::Analysis && maximum < 4) maximum = 4;

  // The same encoded query serves both the instant-answer request and the more-results link.
  const std::string encoded = percent_encode(search);
  const std::string more_results = base_of(endpoints().search_page) + "/search?q=" + encoded;
  const http::Client client(http::ClientOptions{
      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout), .user_agent = kUserAgent});

  auto doc = fetch_instant_answer(client, encoded);
  if (!doc) return fail(doc.error());
  const Found found = keep_trusted(doc->root, intent, client, search, maximum);
  return write_answer(query, search, refined, intent, found, more_results);
}

std::optional<std::string> build_web_search_context(const std::string& content) {
  const std::string t(unicode::trim(content));
  if (t.empty()) return std::nullopt;
  const QueryIntent intent = classify_query_intent(t);
  // A General message starts no search and returns nothing.
  if (intent == QueryIntent::General) return std::nullopt;
  RefinedQuery refined = refine_web_query(t);
  const std::string search = bound_query(unicode::trim(refined.query).empty() ? t : refined.query);

  json::Json params = json::Json::object();
  // execute_web_search refines this query again, so the notes printed in its text come from that
  // second pass, while the notes appended below come from this one.
  params["query"] = search;
  // An Analysis message asks for 6 results, one more than the default of 5.
  if (intent == QueryIntent::Analysis) params["max_results"] = 6;

  auto result = execute_web_search(params);
  if (!result) {
    return "Ricerca web fallita per \"" + search + "\": " + result.error().message() +
           ". Comunica all'utente che non è stato possibile ottenere fonti aggiornate.";
  }

  std::string kept;
  bool first = true;
  std::string_view r = *result;
  std::size_t start = 0;
  while (start < r.size()) {
    std::size_t nl = r.find('\n', start);
    std::string_view line = r.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Lines are split on "\n" with any trailing "\r" dropped; footer lines are removed and the
    // rest are rejoined with "\n".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_footer_line(line)) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  // A blank result or the nothing-found warning becomes strict instructions not to invent
  // anything.
  if (unicode::trim(kept).empty() || kept.find(kNothingFound) != std::string::npos) {
    return "NESSUNA FONTE AFFIDABILE TROVATA per la ricerca \"" + search +
           "\".\nDevi rispondere seguendo queste istruzioni, senza eccezioni:\n"
           "1. Comunica chiaramente che non sono disponibili aggiornamenti verificati per l'argomento richiesto.\n"
           "2. Non inventare eventi, non riassumere conoscenze pregresse e non citare fonti inesistenti.\n"
           "3. Suggerisci eventualmente di riprovare più tardi o di fornire maggiori dettagli, ma evita qualsiasi "
           "speculazione.";
  }
  std::string context =
      "ISTRUZIONI FONTI:\n- Usa esclusivamente i riferimenti elencati di seguito.\n"
      "- Cita ogni fonte nel formato [Titolo](URL) indicando il dominio.\n"
      "- Non integrare conoscenze non supportate dalle fonti elencate.\n"
      "- Se qualcosa è incerto o contraddittorio, evidenzialo invece di colmare i vuoti.\n\n" +
      kept;
  // The notes from this function's own refinement are appended after the sources.
  if (refined.notes) context += "\n\nNota preprocessing: " + *refined.notes;
  return context;
}

// This is one tool, not dangerous, whose body is execute_web_search; its parameter names must
// match the ones execute_web_search reads.
std::vector<tools::ToolRow> tools() {
  return {
      {.definition = {
           .name = "web_search",
           .description = "Esegue una ricerca web e restituisce risultati e snippet aggiornati.",
           .parameters = {
               {.name = "query", .param_type = "string",
                .description = "La query di ricerca", .required = true},
               {.name = "max_results", .param_type = "integer",
                .description = "Numero massimo di risultati (default 5)", .required = false},
           },
           .dangerous = false,
       },
       .body = execute_web_search},
  };
}

}  // namespace corvane::web_search
