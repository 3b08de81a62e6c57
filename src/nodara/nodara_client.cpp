/*
 * Talks to a node server to read its node list and check its health. NodaraClient holds its own
 * HTTP client and a locked backend configuration, both behind shared pointers, so copies of a
 * client share them. get_nodes holds the configuration lock for the whole request, so set_config
 * waits while a list is being fetched. read_nodes_response parses the answer into NodaraNode
 * records, and to_json writes one back out. The health checks are plain probes within the 5-second
 * health time-out.
 */
#include "nodara/nodara_client.hpp"

#include "model_api/server_client.hpp"
#include "model_servers/model_server.hpp"

namespace corvane::nodara {

using model_servers::auth_headers;
using model_servers::kHealthTimeout;
using model_servers::kNodeClientTimeout;
using model_servers::ModelServer;
using model_servers::probe_health;
using model_servers::probe_tags;

json::Json to_json(const NodaraNode& n) {
  json::Json j = json::Json::object();
  j["id"] = n.id;
  j["name"] = n.name;
  j["status"] = n.status;
  json::Json models = json::Json::array();
  for (const auto& m : n.models) models.push_back(m);
  j["models"] = std::move(models);
  // A missing address is written as JSON null rather than left out.
  j["address"] = n.address ? json::Json(*n.address) : json::Json(nullptr);
  return j;
}

json::Read<NodaraNode> read_nodara_node(const json::Doc& doc, const json::Json& value) {
  NodaraNode n;
  auto texts = [&doc](const json::Json& v) {
    return json::read_list<std::string>(doc, v, [](const json::Doc&, const json::Json& e) { return json::read_string(e); });
  };
  // Only id and name are required; status, models and address may be absent and keep their
  // defaults.
  const json::Field fields[] = {
      json::field("id", true, n.id, json::read_string),
      json::field("name", true, n.name, json::read_string),
      json::field("status", false, n.status, json::read_string),
      json::field("models", false, n.models, texts),
      json::field("address", false, n.address, json::read_optional_string),
  };
  auto r = json::read_record(doc, value, "struct NodaraNode", fields);
  if (!r) return std::unexpected(r.error());
  return n;
}

json::Read<std::vector<NodaraNode>> read_nodes_response(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(doc.error().message());
  std::vector<NodaraNode> nodes;
  auto node_list = [&doc](const json::Json& v) { return json::read_list<NodaraNode>(*doc, v, read_nodara_node); };
  const json::Field fields[] = {json::field("nodes", true, nodes, node_list)};
  // The body must be an object with a "nodes" list; an error in any one node fails the whole
  // answer.
  auto r = json::read_record(*doc, doc->root, "struct NodesResponse", fields);
  if (!r) return std::unexpected(r.error());
  return nodes;
}

NodaraClient NodaraClient::create(std::chrono::seconds stall_limit) {
  NodaraClient c;
  c.stall_limit = stall_limit;
  // This is the node client's own HTTP client, built with the 30-second kNodeClientTimeout;
  // get_nodes adds its stall limit to each request.
  c.client = std::make_shared<http::Client>(model_api::server_client_options(kNodeClientTimeout));
  c.config = std::make_shared<FifoLocked<model_api::BackendConfig>>(model_api::BackendConfig{});
  return c;
}

void NodaraClient::set_config(model_api::BackendConfig c) const {
  auto g = config->lock();
  *g = std::move(c);
}

std::vector<http::Header> NodaraClient::build_auth_headers(const model_api::AuthMethod& auth) {
  return auth_headers(auth);
}

Result<std::vector<NodaraNode>> NodaraClient::get_nodes() const {
  // The lock is held through the request because ModelServer keeps only a view of g->endpoint. A
  // concurrent set_config could otherwise replace that text while it is in use.
  auto g = config->lock();
  if (g->kind != model_api::BackendKind::Nodara) return fail("get_nodes is only available when using Nodara backend");
  auto resp = ModelServer(*client, g->endpoint).get_nodes(g->auth, stall_limit);
  // Failures are worded by where they stopped: a time-out, a redirect, the body, or anything else
  // as a failed fetch.
  if (!resp) {
    const auto& f = resp.error();
    // A time-out is a failed fetch, also once the status has arrived.
    if (f.stalled || f.timed_out) return fail(Error(f.description).context("Failed to fetch Nodara nodes"));
    if (f.stage == http::Stage::Redirect) {
      return fail(Error(f.description).context("Nodara nodes request redirected to another server"));
    }
    if (f.stage == http::Stage::Body) {
      return fail(Error(f.description).context("Failed to parse Nodara nodes response"));
    }
    return fail(Error(f.description).context("Failed to fetch Nodara nodes"));
  }
  // An answer outside 2xx ends at its headers, so only its status can be reported.
  if (resp->status < 200 || resp->status > 299) {
    return fail("Nodara nodes request failed with status: " + http::status_line(resp->status));
  }
  auto nodes = read_nodes_response(resp->body);
  // A body that is valid JSON but lacks "nodes" fails here, with the reader's message under the
  // parse context.
  if (!nodes) return fail(Error(nodes.error()).context("Failed to parse Nodara nodes response"));
  return std::move(*nodes);
}

bool check_nodara_health(const std::string& endpoint, const model_api::AuthMethod& auth) {
  // An authenticated GET of /api/health: any status outside 2xx, or no answer within 5 s, gives
  // false.
  return probe_health(endpoint, auth, kHealthTimeout);
}

// An Ollama server is checked through /api/tags, without authentication.
bool check_ollama_health(const std::string& endpoint) { return probe_tags(endpoint, kHealthTimeout); }

}  // namespace corvane::nodara
