/*
 * Decides whether a link's host belongs to an accepted source. The host is lower-cased and then
 * matched against fixed domains, against the aggregator hosts from news_feed_hosts, and against
 * public-institution endings; filter_trusted_news applies this test to news items.
 */
#include "web_search/trusted.hpp"

#include <string>

#include "web_search/news.hpp"
#include "support/url.hpp"

namespace corvane::web_search {

namespace {

constexpr std::string_view kTrustedDomains[] = {
    // Italian news
    "ansa.it", "corriere.it", "repubblica.it", "ilsole24ore.com", "rainews.it", "tg24.sky.it", "sky.it",
    // international outlets and agencies
    "reuters.com", "apnews.com", "afp.com", "bbc.com", "bbc.co.uk", "theguardian.com", "nytimes.com",
    "washingtonpost.com", "ft.com", "economist.com", "bloomberg.com", "aljazeera.com", "dw.com", "france24.com",
    "lemonde.fr", "npr.org",
    // the news aggregator
    kAggregatorHost,
    // institutions
    "un.org", "who.int", "imf.org", "worldbank.org", "oecd.org",
    // journals
    "nature.com", "science.org"};

constexpr std::string_view kTrustedSuffixes[] = {".gov", ".gov.it", ".gouv.fr", ".parliament.uk",
                                                 ".int", ".eu",     ".europa.eu", ".edu"};

bool under(std::string_view host, std::string_view entry) {
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot check keeps look-alikes out: "video.sky.it" is under "sky.it", but "notsky.it" is not.
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool is_trusted_url(std::string_view link) {
  auto parsed = url::parse(link);
  // Links that do not parse, and hosts that are not a non-empty name, are refused.
  if (!parsed) return false;
  auto domain = parsed->domain();
  if (!domain || domain->empty()) return false;
  std::string host = *domain;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (std::string_view entry : kTrustedDomains)
    if (under(host, entry)) return true;
  // A feed configured elsewhere is the aggregator too: its links that were not rewritten pass.
  for (const auto& feed : news_feed_hosts())
    if (under(host, feed)) return true;
  // Each ending includes its leading dot, so "data.gov" passes while "xgov" does not.
  for (std::string_view suffix : kTrustedSuffixes)
    if (host.ends_with(suffix)) return true;
  return false;
}

std::vector<NewsItem> filter_trusted_news(std::vector<NewsItem> items, std::size_t& discarded) {
  std::vector<NewsItem> kept;
  for (auto& item : items) {
    if (is_trusted_url(item.url)) kept.push_back(std::move(item));
    else ++discarded;
  }
  return kept;
}

}  // namespace corvane::web_search
