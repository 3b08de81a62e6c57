#pragma once
// What a question asks for, and the search query made from it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "web_search/clock.hpp"

namespace corvane::web_search {

enum class QueryIntent { News, Analysis, General };

QueryIntent classify_query_intent(std::string_view query);

struct RefinedQuery {
  std::string query;
  std::optional<std::string> notes;
};
// Drops a leading command and a redundant phrase and replaces the relative days by the
// date of the local calendar (today by `clock`); each change is told in an Italian note.
RefinedQuery refine_web_query(std::string_view query, const Clock& clock = system_now);

// "7 marzo 2026".
std::string italian_date(date::year_month_day day);

}  // namespace corvane::web_search
