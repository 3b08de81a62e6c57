/*
 * Checks the RFC 3339 date functions. parse_rfc3339 turns text into a UtcTime or into a parser
 * message. format_rfc3339 writes a UtcTime back as UTC text ending in Z. format_ics writes the
 * compact calendar form. The round-trip test parses, formats and parses again, so every stored
 * form must itself be accepted and give back the very same time.
 */
#include <gtest/gtest.h>

#include "local_storage/dates.hpp"

namespace corvane::local_storage {
namespace {

// The stored form is always UTC with the fraction written as 3, 6 or 9 digits, the fewest that
// hold it exactly, and left out when zero. For example, ".25" is 250 000 000 ns, which fits three
// digits and gives ".250". ".123450" is 123 450 000 ns, which needs six and keeps its trailing
// zero. Offsets are taken away from the clock time: "2026-03-01T00:30:00+01:00" steps back across
// midnight into 2026-02-28, which is the last day of February because 2026 is not a leap year.
TEST(StoredDates, FractionWidthsAndOffsetsRoundTripToUtc) {
  struct Case {
    const char* in;
    const char* stored;
  };
  // Lowercase "t" and "z", a space in place of the "T", and "-00:00" are all accepted on input,
  // but the stored form always uses "T" and "Z".
  const Case cases[] = {
      {"2026-03-01T09:05:00Z", "2026-03-01T09:05:00Z"},
      {"2026-03-01T09:05:00.000Z", "2026-03-01T09:05:00Z"},
      {"2026-03-01T09:05:00.000000000Z", "2026-03-01T09:05:00Z"},
      {"2026-03-01T09:05:00.25Z", "2026-03-01T09:05:00.250Z"},
      {"2026-03-01T09:05:00.250Z", "2026-03-01T09:05:00.250Z"},
      {"2026-03-01T09:05:00.000001Z", "2026-03-01T09:05:00.000001Z"},
      {"2026-03-01T09:05:00.123456Z", "2026-03-01T09:05:00.123456Z"},
      {"2026-03-01T09:05:00.123450Z", "2026-03-01T09:05:00.123450Z"},
      {"2026-03-01T09:05:00.123456789Z", "2026-03-01T09:05:00.123456789Z"},
      {"2026-03-01T09:05:00.000000001Z", "2026-03-01T09:05:00.000000001Z"},
      {"2026-03-01T09:05:00.1234567891Z", "2026-03-01T09:05:00.123456789Z"},  // past the ninth digit: dropped
      {"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00Z"},
      {"2026-03-01T10:00:00.500+01:00", "2026-03-01T09:00:00.500Z"},
      {"2026-03-01T10:00:00+02:00", "2026-03-01T08:00:00Z"},
      {"2026-03-01T00:30:00+01:00", "2026-02-28T23:30:00Z"},
      {"2026-12-31T23:30:00-05:30", "2027-01-01T05:00:00Z"},
      {"2024-02-29T12:00:00-00:00", "2024-02-29T12:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"0000-01-01T00:30:00-01:00", "0000-01-01T01:30:00Z"},
      {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},  // beyond 64-bit nanoseconds
      {"2026-03-01t09:05:00z", "2026-03-01T09:05:00Z"},
      {"2026-03-01 09:05:00Z", "2026-03-01T09:05:00Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), c.stored) << c.in;
    // Parsing the formatted text again shows that the stored form keeps everything the first parse
    // held, down to the nanosecond.
    auto again = parse_rfc3339(format_rfc3339(*t));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *t) << c.in;
  }
}

// The error text is the parser's own words, one of four messages. Text that stops early ends in
// "premature end of input". A byte that does not fit its place gives "invalid characters".
// Anything after a complete date gives "trailing input". A field outside its range gives "out of
// range", as does an offset that moves the result outside years 0000 to 9999.
TEST(StoredDates, MalformedTextsGiveTheParserMessage) {
  struct Case {
    const char* in;
    const char* error;
  };
  // A single-digit month, a "." with no digits and an offset without a colon are all refused as
  // characters, not as a short input.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2026-03-01", "premature end of input"},
      {"2026-03-01T10:00:00", "premature end of input"},  // no offset
      {"2026-03-01T10:00:00.", "premature end of input"},
      {"2026-03-01T10:00:00+01", "premature end of input"},
      {"domani alle 10", "input contains invalid characters"},
      {"2026-3-01T10:00:00Z", "input contains invalid characters"},
      {"2026-03-01X10:00:00Z", "input contains invalid characters"},
      {"2026-03-01T10:00:00.Z", "input contains invalid characters"},
      {"2026-03-01T10:00:00+0100", "input contains invalid characters"},
      {"2026-03-01T10:00:00ZZ", "trailing input"},
      {"2026-03-01T10:00:00Z ", "trailing input"},
      {"2026-02-30T10:00:00Z", "input is out of range"},
      {"2025-02-29T10:00:00Z", "input is out of range"},
      {"2026-13-01T10:00:00Z", "input is out of range"},
      {"2026-03-32T10:00:00Z", "input is out of range"},
      {"2026-03-01T24:00:00Z", "input is out of range"},
      {"2026-03-01T10:60:00Z", "input is out of range"},
      {"2026-03-01T10:00:00+24:00", "input is out of range"},
      // An offset leaving the four-digit years: no text of ours could hold the result.
      {"0000-01-01T00:30:00+01:00", "input is out of range"},
      {"9999-12-31T23:30:00-01:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error(), c.error) << c.in;
  }
}

// format_ics writes YYYYMMDDTHHMMSSZ and drops the fraction rather than rounding it. The time just
// before the epoch shows this: it keeps second 59 and its own day.
TEST(StoredDates, IcsFormDropsTheFraction) {
  auto t = parse_rfc3339("2026-03-01T09:05:30.750Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_ics(*t), "20260301T090530Z");
  auto before_epoch = parse_rfc3339("1969-12-31T23:59:59.999Z");
  ASSERT_TRUE(before_epoch);
  EXPECT_EQ(format_ics(*before_epoch), "19691231T235959Z");
}

}  // namespace
}  // namespace corvane::local_storage
