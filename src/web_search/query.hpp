#pragma once
// What a question asks for, and the search query made from it.
#include <chrono>
#include <cstddef>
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

// The longest query the search services are sent, in bytes of UTF-8: about 80 words, far
// more than a typed question holds and than the engines read (a few dozen words), and,
// percent-encoded, at most 1.5 KiB of address, which every server and proxy takes.
inline constexpr std::size_t kMaxQueryBytes = 512;
// The query within kMaxQueryBytes: unchanged when it fits, else cut after its last whole
// word that fits (after its last whole character when a single word is longer).
std::string bound_query(std::string_view query);

// "7 marzo 2026".
std::string italian_date(date::year_month_day day);

}  // namespace corvane::web_search
