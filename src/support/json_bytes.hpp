#pragma once
// String scans of the JSON reader and writers, eight bytes at a time: whether a word of
// text holds a byte the scan must stop at, and whether it holds non-ASCII bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline bool special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The scans below, sixteen bytes at a time where the machine has it. Each answers how many
// of the n bytes at p come before the first byte it stops at (n when there is none).

// Stops at '"', '\\' or a control character; `high` becomes non-zero when a byte before
// that is 0x80 or above.
inline std::size_t string_run(const char* p, std::size_t n, unsigned& high) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), controls = _mm_set1_epi8(0x1F);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned h = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (m) {
      high |= h & ((m & (0u - m)) - 1);
      return k + static_cast<std::size_t>(__builtin_ctz(m));
    }
    high |= h;
  }
#endif
  for (; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (special(c)) break;
    high |= c & 0x80u;
  }
  return k;
}

// Stops at what a JSON string literal writes escaped ('"', '\\', control characters) and,
// when `at_non_ascii`, at a byte of 0x80 or above too.
inline std::size_t plain_run(const char* p, std::size_t n, bool at_non_ascii) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), controls = _mm_set1_epi8(0x1F);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (at_non_ascii) m |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (m) return k + static_cast<std::size_t>(__builtin_ctz(m));
  }
#endif
  for (; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (special(c) || (at_non_ascii && c >= 0x80)) break;
  }
  return k;
}

// Stops at '"' or '\\'.
inline std::size_t quote_run(const char* p, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (m) return k + static_cast<std::size_t>(__builtin_ctz(m));
  }
#endif
  for (; k < n && p[k] != '"' && p[k] != '\\'; ++k) {
  }
  return k;
}

}  // namespace corvane::json::bytes
