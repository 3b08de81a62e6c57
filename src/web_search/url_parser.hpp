#pragma once
// Absolute-URL parsing after the WHATWG URL rules, as far as the web search needs it:
// host parsing (lower-casing, IDNA, IPv4/IPv6), form-decoded query pairs and the
// serialised form. Relative references are not parsed (there is never a base).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::web_search {

enum class HostKind { None, Domain, Opaque, Ipv4, Ipv6, Empty };

struct ParsedUrl {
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

std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace corvane::web_search
