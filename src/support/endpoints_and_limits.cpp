/*
 * Holds one process-wide Endpoints in a function-local static. set_endpoint fills one field of a
 * given Endpoints by name, reading time limits as whole seconds and taking every other named value
 * exactly as given.
 */
#include "support/endpoints_and_limits.hpp"

#include <charconv>

namespace corvane {

namespace {
Endpoints& current() {
  static Endpoints e;
  return e;
}
}  // namespace

const Endpoints& endpoints() { return current(); }
// Replaces the whole set without locking, so only before other threads call endpoints().
void set_endpoints(Endpoints e) { current() = std::move(e); }

bool set_endpoint(Endpoints& e, std::string_view name, std::string value) {
  // Names of the time limits; every other name is looked up in the text fields below.
  std::chrono::seconds* limit = name == "sql_login_limit"   ? &e.sql_login_limit
                                : name == "sql_query_limit" ? &e.sql_query_limit
                                : name == "stall_limit"     ? &e.stall_limit
                                : name == "answer_limit"    ? &e.answer_limit
                                : name == "document_limit"  ? &e.document_limit
                                                            : nullptr;
  if (limit) {
    long long seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Whole seconds from 1 to 86400 with nothing else: "30s", " 30", "0" and "-5" all return false
    // and leave the field unchanged.
    if (ec != std::errc() || end != value.data() + value.size() || seconds <= 0 || seconds > 86400) return false;
    *limit = std::chrono::seconds(seconds);
    return true;
  }
  std::string* slot = name == "instant_answer" ? &e.instant_answer
                      : name == "news"         ? &e.news
                      : name == "search_page"  ? &e.search_page
                      : name == "translation"  ? &e.translation
                      : name == "maps"         ? &e.maps
                      : name == "video"        ? &e.video
                      : name == "sql_ca_file"  ? &e.sql_ca_file
                                               : nullptr;
  // A name found in neither table returns false and changes nothing.
  if (!slot) return false;
  *slot = std::move(value);
  return true;
}

}  // namespace corvane
