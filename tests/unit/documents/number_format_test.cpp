#include <gtest/gtest.h>

#include "documents/number_format.hpp"

using namespace corvane::documents;

TEST(NumberFormat, FixedDecimalsRoundTheStoredValueHalfToEven) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  } cases[] = {
      {18.25, 1, "18.2"},  // stored exactly: a true half goes to even
      {18.35, 1, "18.4"},  // stored just above the half
      {3.0, 1, "3.0"},     {4.333333333333333, 1, "4.3"}, {62.5, 0, "62"}, {87.5, 0, "88"},
      {83.33333333333334, 0, "83"}, {0.5, 0, "0"},  {2.5, 4, "2.5000"}, {3.0, 4, "3.0000"},
      {1234567.0, 0, "1234567"},    {-2.5, 0, "-2"}, {1e22, 1, "10000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal(c.v, c.decimals), c.text) << c.v << " " << c.decimals;
}

TEST(NumberFormat, ShortestDecimalNeverUsesAnExponent) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{3.0, "3"},       {2.5, "2.5"},         {0.1, "0.1"},
               {45292.5, "45292.5"}, {-4.0, "-4"},     {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},  {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.text) << c.v;
}
