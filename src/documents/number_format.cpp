#include "documents/number_format.hpp"

#include <charconv>
#include <cmath>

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
}  // namespace

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return special(v);
  if (std::fabs(v) >= kAllWhole) return shortest_whole(v);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string fixed_decimal(double v, int decimals) {
  if (!std::isfinite(v)) return special(v);
  if (std::fabs(v) >= kAllWhole) {
    std::string whole = shortest_whole(v);
    if (decimals > 0) whole += '.' + std::string(std::size_t(decimals), '0');
    return whole;
  }
  // to_chars works from the exact binary value, so a true half (x.25 at one decimal)
  // rounds to even and a value stored just above a half rounds up.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace corvane::documents
