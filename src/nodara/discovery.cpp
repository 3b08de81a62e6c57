/*
 * Turns an mDNS browse into service records for the backend. discover_services loads
 * corvane-mdns.so when first needed and splits the fully qualified type into type and domain. It
 * maps each merged instance to a DiscoveredService with a dotted full name, the filtered TXT
 * properties, and one chosen address as host. service_base_url then builds an http URL from host
 * and port, bracketing an IPv6 host and escaping its zone.
 */
#include "nodara/discovery.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "nodara/avahi_module.hpp"
#include "support/own_files.hpp"
#include "support/unicode.hpp"

namespace corvane::nodara {

namespace {

// "_ollama._tcp.local." -> ("_ollama._tcp", "local").
std::pair<std::string, std::string> split_type(std::string t) {
  // "_ollama._tcp.local." loses its final dot, and the second dot follows "_tcp", giving
  // ("_ollama._tcp", "local"). With fewer than two dots, the whole text is the type and the domain
  // is empty.
  if (!t.empty() && t.back() == '.') t.pop_back();
  std::size_t dot = t.find('.');
  if (dot != std::string::npos) dot = t.find('.', dot + 1);
  if (dot == std::string::npos) return {t, ""};
  return {t.substr(0, dot), t.substr(dot + 1)};
}

}  // namespace

std::map<std::string, std::string> txt_properties(const std::vector<TxtEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    // A key without a value, with an empty value, or with invalid UTF-8 is dropped entirely rather
    // than stored as empty.
    if (!e.value || e.value->empty() || !unicode::is_valid_utf8(*e.value)) continue;
    out[e.key] = *e.value;
  }
  return out;
}

std::string service_base_url(const model_api::DiscoveredService& s) {
  std::string host = s.host;
  // A colon marks an IPv6 literal: "fe80::1%eth0" becomes "[fe80::1%25eth0]", because a bare
  // percent sign in a URL begins an escape.
  if (host.find(':') != std::string::npos) {
    std::string zoned;
    for (char c : host) {
      if (c == '%') {
        zoned += "%25";
      } else {
        zoned += c;
      }
    }
    host = "[" + zoned + "]";
  }
  return fmt::format("http://{}:{}", host, s.port);
}

Result<std::vector<model_api::DiscoveredService>> discover_services(const std::string& service_type,
                                                               std::chrono::milliseconds timeout) {
  auto module = own_files::module<mdns::AvahiModule>();
  // A module that cannot be loaded is an error of its own, raised before any browse.
  if (!module) return fail(module.error());
  auto [type, domain] = split_type(service_type);
  mdns::Browsed browsed = (*module)->browse(type, domain, timeout);
  if (browsed.failure) return fail(Error(browsed.failure->second).context(browsed.failure->first));

  std::vector<model_api::DiscoveredService> out;
  out.reserve(browsed.found.size());
  for (auto& inst : browsed.found) {
    model_api::DiscoveredService service;
    service.name = fmt::format("{}.{}.{}.", inst.name, inst.type, inst.domain);
    service.host = inst.host_name;
    service.port = inst.port;
    service.service_type = service_type;
    std::vector<TxtEntry> txt;
    for (auto& [key, value] : inst.txt) txt.push_back({std::move(key), std::move(value)});
    service.properties = txt_properties(txt);
    // One address per instance: IPv4 first, and one other machines can reach before loopback.
    auto rank = [](const mdns::Address& r) { return (r.ipv4 ? 0 : 2) + (r.loopback ? 1 : 0); };
    // The ranks run from 0 to 3: IPv4 non-loopback, IPv4 loopback, IPv6 non-loopback, IPv6
    // loopback. min_element keeps the first-resolved address among equal ranks.
    auto best = std::min_element(inst.addresses.begin(), inst.addresses.end(),
                                 [&](const mdns::Address& a, const mdns::Address& b) { return rank(a) < rank(b); });
    // With no resolved address, the advertised host name stays as the host.
    if (best != inst.addresses.end()) service.host = best->host;
    out.push_back(std::move(service));
  }
  return out;
}

Result<std::vector<model_api::DiscoveredService>> discover_nodara_services(std::chrono::milliseconds timeout) {
  return discover_services(kNodaraServiceType, timeout);
}

Result<std::vector<model_api::DiscoveredService>> discover_ollama_services(std::chrono::milliseconds timeout) {
  return discover_services(kOllamaServiceType, timeout);
}

}  // namespace corvane::nodara
