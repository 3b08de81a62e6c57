/*
 * Builds the aggregator's RSS search request for a query and sends it. Transport and HTTP failures
 * become errors with Italian context, and a good body goes to scan_feed with the clock's time and
 * the aggregator host names.
 */
#include "web_search/news.hpp"

#include "support/endpoints_and_limits.hpp"
#include "support/url.hpp"
#include "web_search/query.hpp"

namespace corvane::web_search {

std::vector<std::string> news_feed_hosts() {
  std::vector<std::string> hosts{std::string(kAggregatorHost)};
  auto u = url::parse(endpoints().news);
  auto d = u ? u->domain() : std::nullopt;
  // The configured host is added only when the endpoint parses to a non-empty name other than the
  // public host, so the list never holds a duplicate.
  if (d && !d->empty() && *d != kAggregatorHost) hosts.push_back(*d);
  return hosts;
}

Result<NewsResult> fetch_google_news(const http::Client& client, std::string_view query, std::size_t max_items,
                                     const Clock& clock) {
  std::string base = endpoints().news;
  while (base.ends_with('/')) base.pop_back();
  http::Request request;
  // The query is bounded before it is encoded, and trailing slashes were removed from the base, so
  // the path never starts with "//".
  request.url = base + "/rss/search?q=" + percent_encode(bound_query(query)) + "&hl=it&gl=IT&ceid=IT:it";
  request.max_body_bytes = kMaxServiceAnswerBytes;
  auto response = client.send(request);
  if (!response) {
    const auto& f = response.error();
    Error cause(f.description);
    if (f.stage == http::Stage::Body) {
      if (f.status >= 400) return fail(cause.context("Risposta non valida da Google News"));
      return fail(cause.context("Impossibile leggere il feed di notizie"));
    }
    return fail(cause.context("Errore durante il recupero delle notizie"));
  }
  if (response->status >= 400)
    return fail(Error("HTTP status " + http::status_line(response->status)).context("Risposta non valida da Google News"));
  return scan_feed(response->body, max_items, clock(), news_feed_hosts());
}

}  // namespace corvane::web_search
