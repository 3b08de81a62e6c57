/*
 * Checks the shipped time limits of Endpoints and how set_endpoint changes them from text. A value
 * is taken only for a known name and only as a positive whole number of seconds written as plain
 * digits. A refused value leaves every limit at its default, and an accepted one changes just the
 * named limit.
 */
#include <gtest/gtest.h>

#include "support/endpoints_and_limits.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

TEST(Settings, TimeLimitsShipAtTheirDefaultsAndTakeWholeSeconds) {
  const Endpoints shipped;
  EXPECT_EQ(shipped.sql_login_limit, 30s);
  EXPECT_EQ(shipped.sql_query_limit, 10min);
  EXPECT_EQ(shipped.stall_limit, 30s);
  EXPECT_EQ(shipped.answer_limit, 1min);
  EXPECT_EQ(shipped.document_limit, 2min);

  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  // Refused values include zero, negatives, unit suffixes, decimals, a leading space, an empty
  // string and an unknown name.
  const Case cases[] = {
      {"sql_query_limit", "2", true},    {"sql_login_limit", "1", true},   {"sql_query_limit", "0", false},
      {"sql_query_limit", "-3", false},  {"sql_login_limit", "2s", false}, {"sql_login_limit", "", false},
      {"sql_query_limit", "1.5", false}, {"sql_query_limit", " 2", false}, {"sql_limit", "2", false},
      {"stall_limit", "1", true},        {"answer_limit", "3", true},      {"stall_limit", "0", false},
      {"answer_limit", "1m", false},     {"document_limit", "5", true},    {"document_limit", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Endpoints e;
    EXPECT_EQ(set_endpoint(e, c.name, c.value), c.accepted);
    auto expected = [&](const char* name, std::chrono::seconds shipped_value) {
      // stoi runs only for accepted cases, whose values are plain digits. For sql_query_limit "2"
      // the expectation is 2s, and every other limit keeps its default.
      return c.accepted && std::string_view(c.name) == name ? std::chrono::seconds(std::stoi(c.value)) : shipped_value;
    };
    EXPECT_EQ(e.sql_query_limit, expected("sql_query_limit", 10min));
    EXPECT_EQ(e.sql_login_limit, expected("sql_login_limit", 30s));
    EXPECT_EQ(e.stall_limit, expected("stall_limit", 30s));
    EXPECT_EQ(e.answer_limit, expected("answer_limit", 1min));
    EXPECT_EQ(e.document_limit, expected("document_limit", 2min));
  }
}

}  // namespace
