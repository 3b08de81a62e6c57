#pragma once
// Which sources the web search may show: a built-in list of news sites, institutions and
// journals, and the public-institution host endings.
#include <cstddef>
#include <string_view>
#include <vector>

#include "web_search/feed_scan.hpp"

namespace corvane::web_search {

bool is_trusted_url(std::string_view link);
// The trusted items in order; every other one is counted in `discarded`.
std::vector<NewsItem> filter_trusted_news(std::vector<NewsItem> items, std::size_t& discarded);

}  // namespace corvane::web_search
