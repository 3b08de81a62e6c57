#pragma once
// The news search: the aggregator's RSS search for a query, in its Italian edition.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/http_client.hpp"
#include "web_search/clock.hpp"
#include "web_search/feed_scan.hpp"

namespace corvane::web_search {

// The aggregator's own host names: its public host, and the host of the configured
// news feed when that is a name and differs (a feed served from elsewhere, as in tests).
// Links to these pass the trust test and are the ones rewritten.
inline constexpr std::string_view kAggregatorHost = "news.google.com";
std::vector<std::string> news_feed_hosts();

// The bound of each answer of the search services: a feed or an instant answer is some
// hundred kilobytes, and the whole answer is held in memory.
inline constexpr std::size_t kMaxServiceAnswerBytes = std::size_t{4} << 20;

// The news window ends at `clock`'s now.
Result<NewsResult> fetch_google_news(const http::Client& client, std::string_view query, std::size_t max_items,
                                     const Clock& clock = system_now);

}  // namespace corvane::web_search
