#pragma once
// ASCII-only case folding, for the names protocols and formats spell in ASCII (header
// names, month names, keywords): independent of the process locale.
#include <string_view>

namespace corvane::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

}  // namespace corvane::ascii
