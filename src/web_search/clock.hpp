#pragma once
// The web search's clock: the news window and the relative days read the one they are
// given; the system clock unless a caller (a test) hands in another.
#include <chrono>
#include <functional>

namespace corvane::web_search {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

}  // namespace corvane::web_search
