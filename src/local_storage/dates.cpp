/*
 * Converts between UtcTime (seconds and nanoseconds since the Unix epoch) and RFC 3339 or ICS
 * text. to_civil floors the seconds into a day count and a time of day, then hands the days to the
 * date library for the calendar fields; both formatters build on it. parse_rfc3339 walks the text
 * once with Scanner, checking the fixed layout first and the field ranges after it, then converts
 * to UTC and refuses any instant outside the years 0000..9999.
 */
#include "local_storage/dates.hpp"

#include <chrono>

#include <date/date.h>
#include <fmt/format.h>

namespace corvane::local_storage {

namespace {

constexpr std::int64_t kDay = 86400;
// Bounds of the years 0000..9999 in Unix seconds; parse_rfc3339 accepts only [kFirstInstant,
// kPastLastInstant).
constexpr std::int64_t kFirstInstant = -62167219200;     // 0000-01-01T00:00:00Z
constexpr std::int64_t kPastLastInstant = 253402300800;  // 10000-01-01T00:00:00Z

const char* const kTooShort = "premature end of input";
const char* const kInvalid = "input contains invalid characters";
const char* const kTooLong = "trailing input";
const char* const kOutOfRange = "input is out of range";

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil to_civil(const UtcTime& t) {
  // Floor division: for -1 s, days 0 and rest -1 become days -1 and rest 86399, that is
  // 1969-12-31T23:59:59.
  std::int64_t days = t.seconds / kDay;
  std::int64_t rest = t.seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

// Years outside 0..=9999 (none that the store reads or the ICS export writes) carry a
// sign, as the usual writers do.
std::string year_text(int year) {
  // Example: year 5 is written zero-padded as 0005.
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  if (year < 0) return fmt::format("-{:04}", -year);
  return fmt::format("+{}", year);
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Exactly n digits.
  const char* digits(unsigned n, unsigned& out) {
    out = 0;
    for (unsigned k = 0; k < n; ++k) {
      if (i_ >= s_.size()) return kTooShort;
      char c = s_[i_];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return nullptr;
  }
  const char* literal(char c) {
    if (i_ >= s_.size()) return kTooShort;
    if (s_[i_] != c) return kInvalid;
    ++i_;
    return nullptr;
  }
  bool at_end() const { return i_ >= s_.size(); }
  // Valid only when not at_end; every caller checks that first.
  char peek() const { return s_[i_]; }
  void advance() { ++i_; }
  bool peek_digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

UtcTime now_utc() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Floored as in to_civil, so a clock before 1970 still gives nanos in range.
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(rem)};
}

std::string format_rfc3339(const UtcTime& t) {
  Civil c = to_civil(t);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(c.year), c.month, c.day, c.hour,
                                c.minute, c.second);
  if (t.nanos != 0) {
    // The shortest exact form of three, six or nine digits: 250'000'000 ns gives .250, and
    // 123'456'000 gives .123456.
    if (t.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0) out += fmt::format(".{:06}", t.nanos / 1'000);
    else out += fmt::format(".{:09}", t.nanos);
  }
  out += 'Z';
  return out;
}

std::string format_ics(const UtcTime& t) {
  Civil c = to_civil(t);
  return fmt::format("{}{:02}{:02}T{:02}{:02}{:02}Z", year_text(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Scanner sc(text);
  auto bad = [](const char* e) { return std::unexpected<std::string>(e); };
  unsigned year, month, day, hour, minute, second;
  if (auto e = sc.digits(4, year)) return bad(e);
  if (auto e = sc.literal('-')) return bad(e);
  if (auto e = sc.digits(2, month)) return bad(e);
  if (auto e = sc.literal('-')) return bad(e);
  if (auto e = sc.digits(2, day)) return bad(e);
  // peek needs a character, so the end is checked first.
  if (sc.at_end()) return bad(kTooShort);
  if (char c = sc.peek(); c == 'T' || c == 't' || c == ' ') sc.advance();
  else return bad(kInvalid);
  if (auto e = sc.digits(2, hour)) return bad(e);
  if (auto e = sc.literal(':')) return bad(e);
  if (auto e = sc.digits(2, minute)) return bad(e);
  if (auto e = sc.literal(':')) return bad(e);
  if (auto e = sc.digits(2, second)) return bad(e);

  std::uint32_t nanos = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.advance();
    if (sc.at_end()) return bad(kTooShort);
    if (!sc.peek_digit()) return bad(kInvalid);
    std::uint32_t scale = 100'000'000;
    // Each digit adds at a tenth of the previous scale, so .25 gives 250'000'000; after nine
    // digits scale is 0, and later digits add nothing.
    while (sc.peek_digit()) {
      nanos += static_cast<std::uint32_t>(sc.peek() - '0') * scale;
      scale /= 10;
      sc.advance();
    }
  }

  // A time with no offset at all is too short.
  if (sc.at_end()) return bad(kTooShort);
  std::int64_t offset = 0;
  char sign = sc.peek();
  if (sign == 'Z' || sign == 'z') {
    sc.advance();
  } else if (sign == '+' || sign == '-') {
    sc.advance();
    unsigned oh, om;
    if (auto e = sc.digits(2, oh)) return bad(e);
    if (auto e = sc.literal(':')) return bad(e);
    if (auto e = sc.digits(2, om)) return bad(e);
    if (oh > 23 || om > 59) return bad(kOutOfRange);
    // The offset is subtracted: 10:00+02:00 is 08:00 UTC.
    offset = (sign == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return bad(kInvalid);
  }
  if (!sc.at_end()) return bad(kTooLong);

  // A leap second (60) has no place in a count of seconds: refused like any other
  // value out of its field's range.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return bad(kOutOfRange);
  }
  date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month}, date::day{day}};
  // Day 1..31 already passed above, so ok() is what refuses dates such as 2023-02-30 or February
  // 29 in a non-leap year.
  if (!ymd.ok()) return bad(kOutOfRange);
  std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // Example: 9999-12-31T23:00:00-02:00 lands at 10000-01-01T01:00:00Z, at or past
  // kPastLastInstant, and is refused below.
  std::int64_t secs = days * kDay + hour * 3600 + minute * 60 + second - offset;
  // An offset can carry 0000-01-01 or 9999-12-31 into a year that has no four-digit
  // form; written back, such a date could not be read again and the whole store with it.
  if (secs < kFirstInstant || secs >= kPastLastInstant) return bad(kOutOfRange);
  return UtcTime{secs, nanos};
}

}  // namespace corvane::local_storage
