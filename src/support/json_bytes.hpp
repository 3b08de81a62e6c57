#pragma once
// String scans of the JSON reader and writers, sixteen bytes at a time where the machine
// has it, and the pieces of an escape both need: hex digits and a code point's UTF-8.
#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::json::bytes {

inline bool special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Each scan answers how many of the n bytes at p come before the first byte it stops at
// (n when there is none).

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

inline constexpr auto kHexValues = [] {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
  return t;
}();

// A hex digit's value, or -1.
inline int hex_value(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// The four hex digits at p; false when one is not a hex digit.
inline bool hex4(const char* p, unsigned& out) {
  const int a = hex_value(p[0]), b = hex_value(p[1]), c = hex_value(p[2]), d = hex_value(p[3]);
  if ((a | b | c | d) < 0) return false;
  out = static_cast<unsigned>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

// The UTF-8 of a code point (not a surrogate) into b; answers its length.
inline std::size_t put_utf8(char* b, unsigned cp) {
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  b[0] = static_cast<char>(0xF0 | (cp >> 18));
  b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  b[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace corvane::json::bytes
