#pragma once
// The news search: the aggregator's RSS search, read with a scanner, limited to the
// last 48 hours, aggregator links rewritten to the source's own link.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/http_client.hpp"

namespace corvane::web_search {

struct NewsItem {
  std::string title;
  std::optional<std::string> snippet;
  std::string url;
};

struct NormalizedLink {
  std::string feed_link;
  std::string source_link;
};

struct NewsResult {
  std::vector<NewsItem> items;
  std::vector<NormalizedLink> links;
};

enum class RssField { Title, Link, Description, PubDate };

// The first occurrence of the field in one item's text, as a CDATA section or plain
// text, trimmed and with its character references decoded; blank counts as absent.
std::optional<std::string> capture_rss_field(std::string_view item, RssField field);

// RFC 2822 date and time (obsolete zones and two-digit years accepted; the weekday is
// not checked against the date).
std::optional<std::chrono::sys_seconds> parse_rfc2822(std::string_view text);

// The host of the configured news feed ("news.google.com" by default).
std::string news_feed_host();

// Reads a feed body (any bytes): items published at or after now - 48 h, at most max_items.
NewsResult scan_feed(std::string_view body, std::size_t max_items, std::chrono::system_clock::time_point now,
                     std::string_view feed_host);

Result<NewsResult> fetch_google_news(const http::Client& client, std::string_view query, std::size_t max_items);

}  // namespace corvane::web_search
