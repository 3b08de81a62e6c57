/*
 * Gathers the backends the machine can reach and picks one to recommend. Node servers come from an
 * mDNS browse. Ollama servers come from an mDNS browse, kept only if their base URL answers
 * check_server, plus the addresses from scan_network, with duplicates dropped by append_unique.
 * Each browse is given two seconds and runs one after the other, before the network scan; to_json
 * turns the result into the object the page reads.
 */
#include "nodara/service_scan.hpp"

#include <chrono>

#include "nodara/discovery.hpp"

namespace corvane::nodara {

namespace {
constexpr std::chrono::seconds kBrowseTime{2};
}  // namespace

json::Json to_json(const DiscoveryResult& r) {
  json::Json j = json::Json::object();
  j["nodara_found"] = r.nodara_found;
  json::Json services = json::Json::array();
  for (const auto& s : r.nodara_services) services.push_back(to_json(s));
  j["nodara_services"] = std::move(services);
  json::Json servers = json::Json::array();
  for (const auto& s : r.ollama_servers) servers.push_back(s);
  j["ollama_servers"] = std::move(servers);
  j["recommended_backend"] = to_json(r.recommended_backend);
  return j;
}

DiscoveryResult scan_services(const model_servers::LocalAddressLookup& lookup) {
  DiscoveryResult r;
  // A browse that fails leaves nodara_found false, exactly as a browse that finds nothing does.
  if (auto nodes = discover_nodara_services(kBrowseTime)) {
    r.nodara_services = std::move(*nodes);
    r.nodara_found = !r.nodara_services.empty();
  }
  if (auto ollamas = discover_ollama_services(kBrowseTime)) {
    for (const auto& s : *ollamas) {
      std::string base = service_base_url(s);
      if (model_servers::check_server(base)) model_servers::append_unique(r.ollama_servers, base);
    }
  }
  for (const auto& a : model_servers::scan_network(lookup)) model_servers::append_unique(r.ollama_servers, a);
  // Nodara is recommended whenever at least one node server was found, even when Ollama servers
  // were found too.
  r.recommended_backend = r.nodara_found ? model_api::BackendKind::Nodara : model_api::BackendKind::OllamaLocal;
  return r;
}

}  // namespace corvane::nodara
