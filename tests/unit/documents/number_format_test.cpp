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
      // Above 2^53 the digits are the shortest that read back, not the binary value.
      {1.234567890123457e19, 4, "12345678901234570000.0000"}, {-1.234567890123457e19, 0, "-12345678901234570000"},
      {9007199254740991.0, 1, "9007199254740991.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal(c.v, c.decimals), c.text) << c.v << " " << c.decimals;
}

TEST(NumberFormat, ShortestDecimalNeverUsesAnExponent) {
  struct Case {
    double v;
    std::string text;
  } cases[] = {{3.0, "3"},       {2.5, "2.5"},         {0.1, "0.1"},
               {45292.5, "45292.5"}, {-4.0, "-4"},     {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},  {0.30000000000000004, "0.30000000000000004"},
               // Whole numbers above 2^53: shortest digits, zeros up to the decimal point.
               {1.234567890123457e19, "12345678901234570000"}, {-1.234567890123457e19, "-12345678901234570000"},
               {1180591620717411303424.0, "1180591620717411300000"}, {9007199254740992.0, "9007199254740992"},
               {9007199254740994.0, "9007199254740994"}, {1e300, "1" + std::string(300, '0')},
               {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.text) << c.v;
}
