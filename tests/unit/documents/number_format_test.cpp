/*
 * Checks the two ways a double becomes text. fixed_decimal rounds the value as stored to a set
 * number of decimals. shortest_decimal and append_shortest_decimal give the shortest digits that
 * read back, never with an exponent. Hand-picked cases pin half-to-even ties and values above
 * 2^53. A random run compares the shortest form with std::to_chars. A larger run writes each value
 * as a hex float, has python3 print it with '%.4f', and requires the same text back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../temp_dir.hpp"

#include "documents/number_format.hpp"

using namespace corvane::documents;

// Ties round to even on the exact binary value: 62.5 gives "62", 87.5 gives "88", 0.5 gives "0"
// and -2.5 gives "-2". Above 2^53 every integer digit of the stored value is printed, so 1e23
// shows as 99999999999999991611392.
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
      // Above 2^53 too, the digits of the value as stored, as printf gives them.
      {1.234567890123457e19, 4, "12345678901234569216.0000"}, {-1.234567890123457e19, 0, "-12345678901234569216"},
      {1e23, 4, "99999999999999991611392.0000"}, {9007199254740993.0, 4, "9007199254740992.0000"},
      {9007199254740991.0, 1, "9007199254740991.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal(c.v, c.decimals), c.text) << c.v << " " << c.decimals;
}

// Digits are shortest, then placed positionally: 1e-7 gives seven decimal places and 1e21 gives 22
// digits. Above 2^53 the zero padding differs from fixed_decimal: the same 1.234567890123457e19
// gives "...570000" here and "...569216" there.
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

// Below 2^53 the text is to_chars' shortest fixed form, whichever way it is found: for
// decimals of few digits and their neighbours, and for any bits at all.
TEST(NumberFormat, ShortestDecimalIsTheShortestFormThatReadsBack) {
  // A fixed seed makes every run draw the same values.
  std::mt19937_64 random(20240611);
  const double pow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  auto expect_shortest = [](double v) {
    // Non-finite values and those at or above 2^53 are skipped. The zero-padded form above 2^53 is
    // pinned by the table test instead.
    if (!std::isfinite(v) || std::fabs(v) >= 9007199254740992.0) return;
    char buf[400];
    const std::string want(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    // Starting from "x" checks that the append form adds after existing text and leaves that text
    // untouched.
    std::string appended = "x";
    append_shortest_decimal(appended, v);
    ASSERT_EQ(shortest_decimal(v), want);
    ASSERT_EQ(appended, "x" + want);
  };
  for (int i = 0; i < 100000; ++i) {
    // digits is 1..17 and decimals is 0..17. For example, digits 3 and decimals 2 take
    // random()%1000 and divide by 100, giving values such as 4.27.
    const int digits = 1 + int(random() % 17), decimals = int(random() % 18);
    double v = double(random() % std::uint64_t(pow10[digits])) / pow10[decimals];
    if (random() & 1) v = -v;
    // The neighbours one step away and v/3 are values without a short decimal form.
    for (double w : {v, std::nextafter(v, 1e300), std::nextafter(v, -1e300), v / 3}) expect_shortest(w);
    const std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    // Raw bits also reach NaN, infinities and subnormals; the lambda drops the non-finite ones.
    expect_shortest(any);
  }
  for (double v : {0.0, -0.0, 1e-15, 999999999999999.0, 1e15, 0.000123, 5e-324}) expect_shortest(v);
}

// Four decimals of any double, held against Python's '%.4f' on a generated run: random
// bits, whole values around and above 2^53, and decimals of few digits.
TEST(NumberFormat, FourDecimalsAreWhatPythonPrints) {
  // Fixed seed, so the file handed to python3 is the same on every run.
  std::mt19937_64 random(39);
  std::vector<double> values = {1e23, 1e300, -1e300, 1.7976931348623157e308, 9007199254740993.0, 0.5, 2.5e-5,
                                0.00005, -0.00005, 1e22, 123456789012345678.0, -0.0, 5e-324};
  while (values.size() < 200000) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // random()>>11 leaves 53 bits, and ldexp scales them by 2^0..2^79. This gives whole numbers of
    // both signs below, around and above 2^53.
    values.push_back(std::ldexp(double(random() >> 11), int(random() % 80)) * ((random() & 1) ? 1 : -1));
    // A four-decimal value plus 0.00005 lands next to a rounding tie in the fifth decimal.
    values.push_back(double(random() % 100000000) / 10000.0 + 0.00005);
  }
  corvane::testing::TempDir dir;
  const std::string in = dir.path("values"), out = dir.path("printed");
  {
    std::ofstream f(in);
    char buf[32];
    for (double v : values) {
      // %a writes the exact bits, so python3 reads back the identical double with no decimal
      // rounding on the way.
      std::snprintf(buf, sizeof buf, "%a\n", v);
      f << buf;
    }
  }
  const std::string command = "/usr/bin/python3 -c \"import sys\nfor l in open(sys.argv[1]): "
                              "print('%.4f' % float.fromhex(l))\" " + in + " > " + out;
  // Needs /usr/bin/python3; a nonzero exit fails the test before any comparison.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream printed(out);
  std::string want;
  std::size_t wrong = 0;
  for (double v : values) {
    ASSERT_TRUE(std::getline(printed, want));
    // Every mismatch is counted, but only the first five are printed.
    if (fixed_decimal(v, 4) != want && ++wrong <= 5) ADD_FAILURE() << std::hexfloat << v << ": " << fixed_decimal(v, 4) << " != " << want;
  }
  EXPECT_EQ(wrong, 0u);
}
