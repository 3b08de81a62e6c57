#pragma once
// The start-up discovery: node servers and Ollama servers by mDNS, plus the probe scan.
#include <functional>
#include <string>
#include <vector>

#include "model_api/backend_config.hpp"
#include "model_servers/server_probe.hpp"
#include "support/json.hpp"

namespace corvane::nodara {

struct DiscoveryResult {
  bool nodara_found = false;
  std::vector<model_api::DiscoveredService> nodara_services;
  std::vector<std::string> ollama_servers;
  model_api::BackendKind recommended_backend = model_api::BackendKind::OllamaLocal;
};

json::Json to_json(const DiscoveryResult& r);

// Never fails: a browse that cannot run only leaves its part empty.
DiscoveryResult scan_services(const model_servers::LocalAddressLookup& lookup = model_servers::local_ip_address);

}  // namespace corvane::nodara
