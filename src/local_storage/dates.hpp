#pragma once
// Stored instants: UTC with nanosecond resolution, written as RFC 3339 with "Z".
// Seconds and nanoseconds are kept apart so every four-digit year fits, not just the
// range of 64-bit nanoseconds.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::local_storage {

struct UtcTime {
  std::int64_t seconds = 0;    // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;     // 0 ..= 999'999'999
  auto operator<=>(const UtcTime&) const = default;
};

UtcTime now_utc();

// "2026-03-01T09:05:00Z", "...00.250Z", "...00.123456Z", "...00.123456789Z".
std::string format_rfc3339(const UtcTime& t);

// Any UTC offset ("Z" or "+HH:MM"/"-HH:MM"), with or without a fraction (digits past
// the ninth are dropped); also "t" or a space in place of "T" and "z" for "Z".
// An instant outside the years 0000..9999 in UTC is "input is out of range".
// The error is one of the date parser's messages ("premature end of input", ...).
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// "20260301T090530Z": the fraction is dropped, not rounded.
std::string format_ics(const UtcTime& t);

}  // namespace corvane::local_storage
