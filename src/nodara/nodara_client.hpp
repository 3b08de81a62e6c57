#pragma once
// The node-server client: its own HTTP client (30-second time-out per request) and its
// own copy of the backend configuration behind a fair lock; its requests are the model
// server client's (model_server.hpp).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model_api/backend_config.hpp"
#include "support/error.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"

namespace corvane::nodara {

// One node as the node server reports it.
struct NodaraNode {
  std::string id;
  std::string name;
  std::string status;
  std::vector<std::string> models;
  std::optional<std::string> address;
};

json::Json to_json(const NodaraNode& node);
json::Read<NodaraNode> read_nodara_node(const json::Doc& doc, const json::Json& value);
// The body of GET /internal/nodes: {"nodes": [...]}.
json::Read<std::vector<NodaraNode>> read_nodes_response(std::string_view body);

struct NodaraClient {
  std::shared_ptr<http::Client> client;
  SharedFifoLocked<model_api::BackendConfig> config;
  // Nothing received for this long ends a node list.
  std::chrono::seconds stall_limit;

  static NodaraClient create(std::chrono::seconds stall_limit);
  void set_config(model_api::BackendConfig c) const;

  // The Authorization header for `auth`, or none: the model server client's (auth_headers).
  static std::vector<http::Header> build_auth_headers(const model_api::AuthMethod& auth);

  // The node list of the configured node server; holds the client's lock throughout.
  Result<std::vector<NodaraNode>> get_nodes() const;
};

// The probes of model_server.hpp within kHealthTimeout, 5 s: /api/health with the
// authentication, and /api/tags.
bool check_nodara_health(const std::string& endpoint, const model_api::AuthMethod& auth);
bool check_ollama_health(const std::string& endpoint);

}  // namespace corvane::nodara
