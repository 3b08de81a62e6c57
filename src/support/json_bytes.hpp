#pragma once
// String scans of the JSON reader and writers, eight bytes at a time: whether a word of
// text holds a byte the scan must stop at, and whether it holds non-ASCII bytes.
#include <cstdint>
#include <cstring>

namespace corvane::json::bytes {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Non-zero when a byte of w is '"', '\\' or a control character (below 0x20). Exact as
// to whether there is one (not as to which byte it is).
inline std::uint64_t specials(std::uint64_t w) {
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
}

// Non-zero when a byte of w is '"' or '\\'.
inline std::uint64_t quotes(std::uint64_t w) {
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'));
}

// Non-zero when a byte of w is 0x80 or above.
inline std::uint64_t non_ascii(std::uint64_t w) { return w & kHighs; }

}  // namespace corvane::json::bytes
