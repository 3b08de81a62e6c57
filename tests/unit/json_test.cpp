/*
 * Parses an empty object to confirm the JSON parser succeeds.
 */
#include <gtest/gtest.h>
#include "support/json.hpp"
TEST(Json, Smoke) { EXPECT_TRUE(corvane::json::parse("{}").has_value()); }
