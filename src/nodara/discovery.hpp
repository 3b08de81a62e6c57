#pragma once
// mDNS / DNS-SD discovery of model servers on the local network (the Avahi client
// library, through corvane-mdns.so: avahi_module.hpp).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model_api/backend_config.hpp"
#include "support/error.hpp"

namespace corvane::nodara {

inline constexpr const char* kNodaraServiceType = "_nodara._tcp.local.";
inline constexpr const char* kOllamaServiceType = "_ollama._tcp.local.";

// Browses `service_type` (fully qualified, e.g. "_ollama._tcp.local.") for the whole
// time-out and returns every instance resolved meanwhile, in order of first resolution.
// An instance that the daemon reports once per interface and protocol is one entry,
// with an IPv4 address when it has one.
Result<std::vector<model_api::DiscoveredService>> discover_services(const std::string& service_type,
                                                               std::chrono::milliseconds timeout);
Result<std::vector<model_api::DiscoveredService>> discover_nodara_services(std::chrono::milliseconds timeout);
Result<std::vector<model_api::DiscoveredService>> discover_ollama_services(std::chrono::milliseconds timeout);

// "http://HOST:PORT", with an IPv6 host in brackets (its zone written as "%25").
std::string service_base_url(const model_api::DiscoveredService& service);

// The TXT entries kept as properties: non-empty valid UTF-8 values, a later key wins.
struct TxtEntry {
  std::string key;
  std::optional<std::string> value;
};
std::map<std::string, std::string> txt_properties(const std::vector<TxtEntry>& entries);

}  // namespace corvane::nodara
