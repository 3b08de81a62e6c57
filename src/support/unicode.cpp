#include "support/unicode.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane::unicode {

namespace {
// Length of the valid sequence starting at s[i], or 0 when it is invalid.
std::size_t valid_len(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1).
std::size_t invalid_len(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    unsigned char x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80) break;
  }
  return k;
}
}  // namespace

bool is_valid_utf8_bytewise(std::string_view s) {
  const std::size_t size = s.size();
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (std::size_t i = 0; i < size;) {
    // Eight ASCII bytes at a time: most stored and sent text is mostly ASCII.
    while (i + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ull;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      if (high) {
        i += static_cast<std::size_t>(__builtin_ctzll(high)) / 8;  // straight to the first byte above ASCII
        break;
      }
#else
      if (high) break;
#endif
      i += 8;
    }
    if (i >= size) break;
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Accented Latin letters, the common case past ASCII, without the general decoder.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (byte(i + 1) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    std::size_t n = valid_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The vector check of "Validating UTF-8 in less than one instruction per byte" (Keiser and
// Lemire): every fault of a pair of neighbouring bytes falls in one of eight classes, each
// a set of (high half of the first byte, low half of the first byte, high half of the
// second); three table lookups and their AND give the classes a pair is in. A third or
// fourth byte of a sequence is the one case where a continuation may follow a continuation.
constexpr std::uint8_t kTooShort = 1 << 0;    // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4..FF, then 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr std::uint8_t kF0OrLarge = 1 << 6;   // F0 or F5..FF, then 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // a continuation, then a continuation

struct Tables {
  std::uint8_t first_high[16], first_low[16], second_high[16];
};

constexpr Tables kTables = [] {
  Tables t{};
  for (int n = 0; n < 16; ++n) {
    std::uint8_t& h1 = t.first_high[n];
    if (n < 8) h1 |= kTooLong;
    if (n >= 8 && n <= 0xB) h1 |= kTwoConts;
    if (n >= 0xC) h1 |= kTooShort;
    if (n == 0xC) h1 |= kOverlong2;
    if (n == 0xE) h1 |= kOverlong3 | kSurrogate;
    if (n == 0xF) h1 |= kTooLarge | kF0OrLarge;
    std::uint8_t& l1 = t.first_low[n];
    l1 = kTooShort | kTooLong | kTwoConts;
    if (n <= 1) l1 |= kOverlong2;
    if (n == 0) l1 |= kOverlong3;
    if (n == 0xD) l1 |= kSurrogate;
    if (n >= 4) l1 |= kTooLarge;
    if (n == 0 || n >= 5) l1 |= kF0OrLarge;
    std::uint8_t& h2 = t.second_high[n];
    if (n < 8 || n >= 0xC) h2 |= kTooShort;
    if (n >= 8 && n <= 0xB) h2 |= kTooLong | kTwoConts | kOverlong2 | kTooLarge;
    if (n == 8) h2 &= static_cast<std::uint8_t>(~kTooLarge);
    if (n == 8 || n == 9) h2 |= kOverlong3;
    if (n == 0xA || n == 0xB) h2 |= kSurrogate;
    if (n == 8) h2 |= kF0OrLarge;
  }
  return t;
}();

#define CORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

CORVANE_AVX2 __m256i table_avx2(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

struct CheckAvx2 {
  __m256i first_high, first_low, second_high, nibble, third, fourth, high;
  __m256i previous, error;
};

// The faults of the 32 bytes of `input`, each with the three bytes before it.
CORVANE_AVX2 void check_avx2(CheckAvx2& c, __m256i input) {
  const __m256i joined = _mm256_permute2x128_si256(c.previous, input, 0x21);  // previous's upper half, input's lower
  const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
  const __m256i prev2 = _mm256_alignr_epi8(input, joined, 14);
  const __m256i prev3 = _mm256_alignr_epi8(input, joined, 13);
  const __m256i classes = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(c.first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), c.nibble)),
                       _mm256_shuffle_epi8(c.first_low, _mm256_and_si256(prev1, c.nibble))),
      _mm256_shuffle_epi8(c.second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), c.nibble)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, c.third), _mm256_subs_epu8(prev3, c.fourth)), c.high);
  c.error = _mm256_or_si256(c.error, _mm256_xor_si256(must_continue, classes));
  c.previous = input;
}

__attribute__((target("avx2"))) bool valid_utf8_avx2(const char* p, std::size_t n) {
  CheckAvx2 c;
  c.first_high = table_avx2(kTables.first_high);
  c.first_low = table_avx2(kTables.first_low);
  c.second_high = table_avx2(kTables.second_high);
  c.nibble = _mm256_set1_epi8(0x0F);
  c.third = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
  c.fourth = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
  c.high = _mm256_set1_epi8(static_cast<char>(0x80));
  c.previous = c.error = _mm256_setzero_si256();
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    // A run of ASCII after ASCII holds no fault: only its first bytes could continue what
    // came before.
    if (!_mm256_movemask_epi8(input) && !_mm256_movemask_epi8(c.previous)) continue;
    check_avx2(c, input);
  }
  // The rest (under 32 bytes), then at least one zero: a sequence cut short at the end meets
  // a byte that does not continue it.
  alignas(32) char tail[32] = {};
  std::memcpy(tail, p + k, n - k);
  check_avx2(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  return _mm256_testz_si256(c.error, c.error);
}

// Read once; a check made before this is set (another file's static start-up) goes byte-wise.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

bool is_valid_utf8(std::string_view s) {
  // Short texts are done before the vector path has set itself up.
  if (s.size() < 64 || !kHasAvx2) return is_valid_utf8_bytewise(s);
  return valid_utf8_avx2(s.data(), s.size());
}
#else
bool is_valid_utf8(std::string_view s) { return is_valid_utf8_bytewise(s); }
#endif

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_len(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_len(s, i);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t next(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t j = start;
    if (!is_white_space(next(s, j))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    next(s, i);
    --n;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace corvane::unicode
