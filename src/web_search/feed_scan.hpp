#pragma once
// Reading a news feed: items, fields (CDATA or plain), RFC 2822 dates, the 48-hour
// window, aggregator links rewritten to the source's own link, plain-text snippets.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Reads a feed body (any bytes): items published at or after now - 48 h, at most max_items.
// Links whose domain is one of feed_hosts are the aggregator's own and may be rewritten.
NewsResult scan_feed(std::string_view body, std::size_t max_items, std::chrono::system_clock::time_point now,
                     std::span<const std::string> feed_hosts);
inline NewsResult scan_feed(std::string_view body, std::size_t max_items, std::chrono::system_clock::time_point now,
                            std::string_view feed_host) {
  const std::string host(feed_host);
  return scan_feed(body, max_items, now, std::span<const std::string>(&host, 1));
}

}  // namespace corvane::web_search
