/*
 * Parses absolute URLs into a Url. Parsing trims the input, reads the scheme, cuts off the
 * fragment and then the query, and then takes one of five routes: file, other special schemes, a
 * non-special authority after "//", a bare "/" path, or an opaque path. Hosts of special schemes
 * are percent-decoded, run through ICU's UTS #46 IDNA, checked for forbidden bytes and, when the
 * last label is numeric, read as IPv4; non-special hosts are only checked and C0-encoded. Every
 * stored field is already in serialised form, so serialize only joins them. One UIDNA object, made
 * on first use in a function-local static, is shared by every call.
 */
#include "support/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "support/unicode.hpp"

namespace corvane::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a non-hex character. ipv4_number also uses it as the digit value for radix 8, 10
// and 16 and then rejects digits at or above the radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// ASCII only, so the bytes of a multi-byte UTF-8 sequence pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A special scheme makes a backslash a path separator, requires a host, and selects SpecialQuery
// for the query.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The percent-encode sets; Component is that of query values (all but the unreserved).
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// Component is answered first because its rule is complete on its own. Every other set contains C0
// controls and all bytes from 0x7F up, so a UTF-8 character is encoded byte by byte. The Userinfo
// range '[' through '^' covers '[', '\\', ']' and '^'.
bool in_set(unsigned char c, Set set) {
  if (set == Set::Component) return !(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~');
  if (c < 0x20 || c > 0x7E) return true;
  auto query = [&] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return query();
    case Set::SpecialQuery: return query() || c == '\'';
    case Set::Path: return path();
    case Set::Userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    case Set::Component: break;
  }
  return false;
}

// An encoded byte becomes three characters with upper-case hex, e.g. ' ' under Component gives
// "%20". Only Component reserves room for growth because most of its input may expand.
std::string encode(std::string_view s, Set set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(set == Set::Component ? s.size() * 3 : s.size());
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Bytes that no host may contain. forbidden_domain adds the other C0 controls, '%' and DEL, and is
// applied to special-scheme hosts after IDNA.
bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Pure ASCII without any "xn--" label is only lower-cased, and an empty name fails. Everything
// else goes through UTS #46 with the bidi and CONTEXTJ checks and nontransitional processing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    std::string low = lower(domain);
    // Punycode labels still go through the full check.
    bool ace = low.starts_with("xn--") || low.find(".xn--") != std::string::npos;
    if (!ace) {
      if (low.empty()) return std::nullopt;
      return low;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* idna = [] {
    UErrorCode st = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &st);
  }();
  if (!idna) return std::nullopt;
  // The first buffer is a guess. On overflow ICU reports the length it needs in len, and the call
  // is repeated into a buffer one byte larger.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by URL parsing.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any error bit outside the ignored ones rejects the host, as does an empty result.
  if (info.errors & ~ignored) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  if (out.empty()) return std::nullopt;
  return out;
}

// Always returns at least one part. "" gives one empty part, and "a..b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t k = s.find(sep, start);
    parts.push_back(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
    if (k == std::string_view::npos) break;
    start = k + 1;
  }
  return parts;
}

// A single trailing dot is dropped first, so "1.2.3." tests "3". A bare "0x" counts as a number
// because all_of is true over no characters. For example, "example.com" gives false and "foo.0x1f"
// gives true.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
  }
  return false;
}

// "0x" selects hex and a leading 0 selects octal, so "010" gives 8. A bare "0x" gives 0, and "0"
// is read as decimal. The value is clamped at 0xFFFFFFFF*256, which cannot overflow yet still
// exceeds every limit that parse_ipv4 tests.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // already too large; keep it bounded
  }
  return v;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// a holds the eight 16-bit pieces, and compress is the index of the piece where "::" stands. A
// leading colon must be part of "::".
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return k < n ? s[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    // A single colon after a piece is consumed at the ':' branch below, so reaching a colon here
    // means "::". A second "::" fails.
    if (s[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int len = 0;
    // Reads at most four hex digits. A fifth digit is neither '.' nor ':' and fails below.
    while (len < 4 && p < n && hex_value(s[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p;
      ++len;
    }
    if (at(p) == '.') {
      if (len == 0) return std::nullopt;
      p -= static_cast<std::size_t>(len);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < n) {
        int part = -1;
        if (seen > 0) {
          if (s[p] == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (p < n && is_digit(s[p])) {
          int d = s[p] - '0';
          if (part == -1) part = d;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + d;
          if (part > 255) return std::nullopt;
          ++p;
        }
        a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A colon ending the input, as in "1:", fails.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after the "::" to the end. For "1::2", piece is 2 and compress is 1,
  // so one swap of a[7] and a[1] gives 1,0,0,0,0,0,0,2. Without "::", exactly eight pieces are
  // required.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  // At best, the preceding piece has already written its colon, so only ":" is added ("::" when at
  // index 0), and ignore0 skips the rest of the zero run. For example, 1,0,0,0,0,0,0,0 is written
  // "[1::]". to_chars writes lower-case hex without leading zeros.
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, a[static_cast<std::size_t>(i)], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The zone of "fe80::1%25eth0" (a bare "%" is taken too): up to 15 unreserved
// characters, an interface name.
std::optional<std::string_view> ipv6_zone(std::string_view& address) {
  // Without a '%', the result is an empty zone and success. A "25" is dropped only when something
  // follows it, so a bare "%25" yields the zone "25". address is cut before the '%' only on
  // success.
  std::size_t pct = address.find('%');
  if (pct == std::string_view::npos) return std::string_view();
  std::string_view zone = address.substr(pct + 1);
  if (zone.size() > 2 && zone.starts_with("25")) zone.remove_prefix(2);
  if (zone.empty() || zone.size() > 15) return std::nullopt;
  for (char c : zone)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
  address = address.substr(0, pct);
  return zone;
}

// Host of a special scheme.
bool parse_special_host(std::string_view input, Url& url, const ParseOptions& options) {
  // A bracketed host must also end in ']'. The zone is split off only when the option allows it;
  // otherwise a '%' reaches parse_ipv6 and fails there.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return false;
    std::string_view address = input.substr(1, input.size() - 2);
    std::string_view zone;
    if (options.ipv6_zone) {
      auto z = ipv6_zone(address);
      if (!z) return false;
      zone = *z;
    }
    auto v6 = parse_ipv6(address);
    if (!v6) return false;
    url.host_kind = HostKind::Ipv6;
    url.host = *v6;
    // The zone goes back in before the closing bracket as "%25" plus the zone.
    if (!zone.empty()) url.host.insert(url.host.size() - 1, "%25" + std::string(zone));
    return true;
  }
  // Decoding comes before IDNA, so "%41.com" becomes "a.com". The forbidden-byte test runs on the
  // ASCII result. A name whose last label is numeric must be a valid IPv4 address or the host is
  // rejected.
  std::string decoded = unicode::to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return false;
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return false;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return false;
    url.host_kind = HostKind::Ipv4;
    url.host = *v4;
    return true;
  }
  url.host_kind = HostKind::Domain;
  url.host = *ascii;
  return true;
}

// Unlike a special host, this is neither percent-decoded nor lower-cased and takes no zone. An
// empty host becomes HostKind::Empty.
bool parse_opaque_host(std::string_view input, Url& url) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return false;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return false;
    url.host_kind = HostKind::Ipv6;
    url.host = *v6;
    return true;
  }
  for (unsigned char c : input)
    if (forbidden_host(c)) return false;
  url.host = encode(input, Set::C0);
  url.host_kind = url.host.empty() ? HostKind::Empty : HostKind::Opaque;
  return true;
}

// The "%2e" forms match in any letter case.
bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path ("/a/b"); p starts with a separator or is empty.
std::string parse_path(std::string_view p, bool special) {
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  if (p.empty() && !special) return "";
  std::size_t k = !p.empty() && is_sep(p[0]) ? 1 : 0;
  while (true) {
    std::size_t j = k;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string_view seg = p.substr(k, j - k);
    bool at_end = j >= p.size();
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, Set::Path));
    }
    if (at_end) break;
    k = j + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

bool parse_authority(std::string_view auth, bool special, Url& url, const ParseOptions& options) {
  // The last '@' ends the userinfo, and any earlier '@' is percent-encoded as Userinfo. The
  // password begins after the first colon of the userinfo.
  std::size_t at = auth.rfind('@');
  std::string_view hostport = auth;
  if (at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    std::size_t colon = info.find(':');
    url.username = encode(info.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(info.substr(colon + 1), Set::Userinfo);
    hostport = auth.substr(at + 1);
    if (hostport.empty()) return false;  // userinfo and no host, whatever the scheme
  }
  bool bracket = false;
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address, so the port colon is the first one outside
  // them.
  for (std::size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[') bracket = true;
    else if (hostport[i] == ']') bracket = false;
    else if (hostport[i] == ':' && !bracket) {
      colon = i;
      break;
    }
  }
  std::string_view host = hostport.substr(0, colon);
  // A port needs a host, whatever the scheme.
  if (host.empty() && colon != std::string_view::npos) return false;
  if (special) {
    if (host.empty()) return false;
    if (!parse_special_host(host, url, options)) return false;
  } else if (!parse_opaque_host(host, url)) {
    return false;
  }
  // An empty port after the colon is accepted and ignored. Otherwise only digits up to 65535 are
  // taken, checked after each digit so the value cannot overflow.
  if (colon != std::string_view::npos) {
    std::string_view port = hostport.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t v = 0;
      for (char c : port) {
        if (!is_digit(c)) return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return false;
      }
      if (default_port(url.scheme) != v) url.port = static_cast<std::uint16_t>(v);
    }
  }
  return true;
}

}  // namespace

// Decoded bytes may be any value, including invalid UTF-8. Callers that need text pass the result
// through to_valid_utf8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Opaque hosts count as names too; IP addresses and empty hosts do not.
std::optional<std::string> Url::domain() const {
  if (host_kind == HostKind::Domain || host_kind == HostKind::Opaque) return host;
  return std::nullopt;
}

// With no host and a path starting "//", "/." is written so that the path is not read back as an
// authority. Userinfo is written only when a username or a password is present.
std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// '+' becomes a blank before percent decoding, so "%2B" still decodes to '+'. Empty parts are
// skipped, a part without '=' gets an empty value, and "a=b=c" gives "a" and "b=c".
std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!query) return pairs;
  auto decode = [](std::string_view s) {
    std::string t(s);
    for (char& c : t)
      if (c == '+') c = ' ';
    return unicode::to_valid_utf8(percent_decode(t));
  };
  for (auto part : split(*query, '&')) {
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    pairs.emplace_back(decode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(part.substr(eq + 1)));
  }
  return pairs;
}

std::optional<Url> parse(std::string_view raw, const ParseOptions& options) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  // A scheme is a letter followed by letters, digits, '+', '-' or '.', and it must end at a ':'.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;

  Url url;
  url.scheme = lower(std::string_view(s).substr(0, i));
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(s).substr(i + 1);

  // Query and fragment first: they end every other part.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), Set::Fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t qm = rest.find('?');
  if (qm != std::string_view::npos) {
    url.query = encode(rest.substr(qm + 1), special ? Set::SpecialQuery : Set::Query);
    rest = rest.substr(0, qm);
  }

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_sep(rest[end])) ++end;
      std::string_view host = rest.substr(0, end);
      rest = rest.substr(end);
      url.host_kind = HostKind::Empty;
      if (!host.empty()) {
        if (!parse_special_host(host, url, options)) return std::nullopt;
        if (url.host == "localhost") {
          url.host_kind = HostKind::Empty;
          url.host.clear();
        }
      }
    } else {
      url.host_kind = HostKind::Empty;
    }
    url.path = parse_path(rest, true);
    return url;
  }
  // Any number of leading separators is skipped, none included, so "http:example.com" has the host
  // "example.com".
  if (special) {
    while (!rest.empty() && is_sep(rest[0])) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    if (!parse_authority(rest.substr(0, end), true, url, options)) return std::nullopt;
    url.path = parse_path(rest.substr(end), true);
    return url;
  }
  // For non-special schemes only '/' ends the authority; a backslash does not.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    if (!parse_authority(rest.substr(0, end), false, url, options)) return std::nullopt;
    url.path = parse_path(rest.substr(end), false);
    return url;
  }
  if (rest.starts_with("/")) {
    url.path = parse_path(rest, false);
    return url;
  }
  // With no authority and no leading '/', the rest is an opaque path.
  url.path = encode(rest, Set::C0);
  return url;
}

// Zones are allowed here. serialize supplies the lower-case host, the dropped default port and the
// "/" for an empty path.
std::optional<std::string> http_address(std::string_view input) {
  auto u = parse(input, {.ipv6_zone = true});
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  return u->serialize();
}

}  // namespace corvane::url

namespace corvane {

// Upper-case "%XX" for every byte that is not unreserved, so "a b" gives "a%20b".
std::string percent_encode(std::string_view value) { return url::encode(value, url::Set::Component); }

}  // namespace corvane
