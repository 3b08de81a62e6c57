// Any bytes as a feed body: no crash, no hang, and every item keeps its guarantees.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web_search/feed_scan.hpp"
#include "support/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace std::chrono;
  const system_clock::time_point now{sys_days{year{2026} / 3 / 7}};
  auto r = corvane::web_search::scan_feed(body, 4, now, "news.example");
  if (r.items.size() > 4) std::abort();
  for (const auto& item : r.items) {
    if (item.title.empty() || item.url.empty()) std::abort();
    if (item.snippet && item.snippet->empty()) std::abort();
  }
  corvane::url::parse(body);
  return 0;
}
