#pragma once
// The web search's clock: the news window and the relative days read it. Tests replace it.
#include <chrono>
#include <functional>

namespace corvane::web_search {

using Clock = std::function<std::chrono::system_clock::time_point()>;

std::chrono::system_clock::time_point now();
// An empty function restores the system clock.
void set_clock(Clock clock);

}  // namespace corvane::web_search
