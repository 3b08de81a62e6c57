/*
 * Checks that the SQL time limits start at 30 seconds for login and 10 minutes per query. It also
 * checks that set_endpoint accepts, for a known name only, a bare positive whole number of
 * seconds.
 */
#include <gtest/gtest.h>

#include "support/settings.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

TEST(Settings, SqlTimeLimitsShipAtTheirDefaultsAndTakeWholeSeconds) {
  const Endpoints shipped;
  EXPECT_EQ(shipped.sql_login_limit, 30s);
  EXPECT_EQ(shipped.sql_query_limit, 10min);

  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"sql_query_limit", "2", true},    {"sql_login_limit", "1", true},   {"sql_query_limit", "0", false},
      {"sql_query_limit", "-3", false},  {"sql_login_limit", "2s", false}, {"sql_login_limit", "", false},
      {"sql_query_limit", "1.5", false}, {"sql_query_limit", " 2", false}, {"sql_limit", "2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Endpoints e;
    EXPECT_EQ(set_endpoint(e, c.name, c.value), c.accepted);
    const bool query = std::string_view(c.name) == "sql_query_limit";
    const bool login = std::string_view(c.name) == "sql_login_limit";
    // std::stoi runs only for accepted values, so the empty and malformed strings never reach it.
    // A rejected value leaves both limits at their defaults.
    EXPECT_EQ(e.sql_query_limit, c.accepted && query ? std::chrono::seconds(std::stoi(c.value)) : 10min);
    EXPECT_EQ(e.sql_login_limit, c.accepted && login ? std::chrono::seconds(std::stoi(c.value)) : 30s);
  }
}

}  // namespace
