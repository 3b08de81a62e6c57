#include "documents/number_format.hpp"

#include <charconv>
#include <cmath>

namespace corvane::documents {

namespace {
std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}
}  // namespace

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return special(v);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string fixed_decimal(double v, int decimals) {
  if (!std::isfinite(v)) return special(v);
  // to_chars works from the exact binary value, so a true half (x.25 at one decimal)
  // rounds to even and a value stored just above a half rounds up.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace corvane::documents
