// Any text as a publication date: no crash; a parsed date formats back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <date/date.h>

#include "web_search/feed_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto when = corvane::web_search::parse_rfc2822(text);
  if (when) {
    auto again = corvane::web_search::parse_rfc2822(date::format("%a, %d %b %Y %H:%M:%S +0000", *when));
    if (again != when) std::abort();
  }
  return 0;
}
