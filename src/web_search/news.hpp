#pragma once
// The news search: the aggregator's RSS search for a query, in its Italian edition.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/http_client.hpp"
#include "web_search/feed_scan.hpp"

namespace corvane::web_search {

// The host of the configured news feed ("news.google.com" by default).
std::string news_feed_host();

Result<NewsResult> fetch_google_news(const http::Client& client, std::string_view query, std::size_t max_items);

}  // namespace corvane::web_search
