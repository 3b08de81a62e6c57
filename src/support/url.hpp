#pragma once
// URLs after the WHATWG URL rules, as far as the app needs them: absolute URLs only
// (there is never a base), host parsing (lower-casing, IDNA, IPv4/IPv6), form-decoded
// query pairs, the serialised form, the HTTP client's form of an address, and the
// percent-encoding of query values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::url {

enum class HostKind { None, Domain, Opaque, Ipv4, Ipv6, Empty };

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;  // serialised host ("[::1]" for IPv6)
  std::optional<std::uint16_t> port;
  std::string path;  // serialised path (opaque or "/a/b")
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The host when it is a name (special schemes: lower-cased, IDNA-encoded).
  std::optional<std::string> domain() const;
  std::string serialize() const;
  // Query pairs decoded as form data ("+" is a blank, percent escapes decoded).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

struct ParseOptions {
  // An IPv6 host may name its interface ("[fe80::1%25eth0]"): link-local addresses need it.
  bool ipv6_zone = false;
};

std::optional<Url> parse(std::string_view input, const ParseOptions& options = {});

// An http or https address as the HTTP client sends and shows it (lower-case host, no
// default port, "/" for an empty path, an IPv6 zone kept); nothing when it is another
// scheme or does not parse.
std::optional<std::string> http_address(std::string_view input);

// "%XX" escapes decoded; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace corvane::url

namespace corvane {

// Percent-encoding of a value put into a URL query: every byte that is not an ASCII
// letter, digit, "-", ".", "_" or "~" becomes "%XX" (upper-case hex); a blank is "%20".
std::string percent_encode(std::string_view value);

}  // namespace corvane
