#include "documents/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::documents {

namespace {
std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

// Above 2^53 every double is whole, and the fixed form would spell out its binary
// value (12345678901234569216); the shortest digits that read back to it are what the
// workbook shows (12345678901234570000).
constexpr double kAllWhole = 9007199254740992.0;

std::string shortest_whole(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  auto e = s.find('e');
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  std::string out;
  for (char c : s.substr(0, e))
    if (c != '.') out += c;
  int digits = int(out.size()) - (out[0] == '-');
  if (exp + 1 > digits) out.append(std::size_t(exp + 1 - digits), '0');
  return out;
}

// Most numbers of a sheet have few digits: |v| is N / 10^k for an N below 10^15. No
// two decimals of at most 15 significant digits read back to one double, so that one,
// without its trailing zeros, is the only shortest form that reads back to v: what
// to_chars finds, written without its search. Nullptr for any other v.
char* few_digits(char* out, double v) {
  const double a = std::fabs(v);
  if (a == 0) {
    if (std::signbit(v)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  for (int k = 0; k < 16; ++k) {
    const double s = a * kPow10[k];
    if (s >= 1e15) return nullptr;
    auto n = static_cast<std::uint64_t>(s);
    // N and 10^k are exact doubles and their quotient is rounded once: the decimal
    // N / 10^k reads back to v exactly when it gives v.
    if (static_cast<double>(n) != s || static_cast<double>(n) / kPow10[k] != a) continue;
    int frac = k;
    for (; frac > 0 && n % 10 == 0; --frac) n /= 10;
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    int len = int(end - digits);
    if (v < 0) *out++ = '-';
    if (len <= frac) {
      *out++ = '0';
      *out++ = '.';
      for (int z = len; z < frac; ++z) *out++ = '0';
      out = std::copy(digits, end, out);
    } else {
      out = std::copy(digits, end - frac, out);
      if (frac > 0) {
        *out++ = '.';
        out = std::copy(end - frac, end, out);
      }
    }
    return out;
  }
  return nullptr;
}

// The fixed form of a finite v below 2^53: at most 400 bytes, its end returned.
char* write_fixed_shortest(char* buf, std::size_t size, double v) {
  if (char* end = few_digits(buf, v)) return end;
  return std::to_chars(buf, buf + size, v, std::chars_format::fixed).ptr;
}
}  // namespace

std::string shortest_decimal(double v) {
  std::string out;
  append_shortest_decimal(out, v);
  return out;
}

void append_shortest_decimal(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += special(v);
  } else if (std::fabs(v) >= kAllWhole) {
    out += shortest_whole(v);
  } else {
    char buf[400];
    out.append(buf, write_fixed_shortest(buf, sizeof buf, v));
  }
}

std::string fixed_decimal(double v, int decimals) {
  if (!std::isfinite(v)) return special(v);
  // to_chars works from the exact binary value, so a true half (x.25 at one decimal)
  // rounds to even, a value stored just above a half rounds up, and a whole value past
  // 2^53 gives the digits it holds (1e23 is 99999999999999991611392), as printf does.
  const std::size_t size = 320 + std::size_t(std::max(decimals, 0));
  char small[400];
  std::string large;
  char* buf = small;
  if (size > sizeof small) {
    large.resize(size);
    buf = large.data();
  }
  auto r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

double out_of_range_double(std::string_view text) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // The power of ten of the first significant digit: whole digits after the leading
  // zeros raise it, zeros after the point lower it, the exponent moves it. The two
  // sides of the double range are over 600 powers apart, so its sign tells them.
  long long place = 0;
  bool significant = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') significant = true;
    if (significant && place < 1000000) ++place;
  }
  if (!significant) place = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (significant) continue;
      if (text[i] != '0') significant = true;
      else if (place > -1000000) --place;
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] | 0x20) == 'e') {
    ++i;
    const bool down = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    if (down) exponent = -exponent;
  }
  const bool huge = significant && place + exponent > 0;
  const double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

std::optional<double> read_whole_double(std::string_view text) {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) return out_of_range_double(text);
  if (r.ec != std::errc()) return std::nullopt;
  return d;
}

std::string_view trim_xml_space(std::string_view v) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return v;
}

}  // namespace corvane::documents
