#include "nodara/nodara_client.hpp"

#include <chrono>

#include "support/ids.hpp"

namespace corvane::nodara {

namespace {

constexpr std::chrono::seconds kHealthTimeout{5};

bool healthy(const std::string& url, std::vector<http::Header> headers) {
  http::ClientOptions o;
  o.timeout = kHealthTimeout;
  http::Client client(o);
  http::Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.read_body = false;
  auto r = client.send(req);
  return r && r->status >= 200 && r->status <= 299;
}

}  // namespace

json::Json to_json(const NodaraNode& n) {
  json::Json j = json::Json::object();
  j["id"] = n.id;
  j["name"] = n.name;
  j["status"] = n.status;
  json::Json models = json::Json::array();
  for (const auto& m : n.models) models.push_back(m);
  j["models"] = std::move(models);
  j["address"] = n.address ? json::Json(*n.address) : json::Json(nullptr);
  return j;
}

json::Read<NodaraNode> read_nodara_node(const json::Doc& doc, const json::Json& value) {
  NodaraNode n;
  auto text = [](std::string& out) {
    return [&out](const json::Json& v) -> std::optional<json::Cause> {
      auto s = json::read_string(v);
      if (!s) return s.error();
      out = std::move(*s);
      return std::nullopt;
    };
  };
  const json::Field fields[] = {
      {"id", true, text(n.id)},
      {"name", true, text(n.name)},
      {"status", false, text(n.status)},
      {"models", false,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto list = json::read_list<std::string>(doc, v, [](const json::Doc&, const json::Json& e) {
           return json::read_string(e);
         });
         if (!list) return list.error();
         n.models = std::move(*list);
         return std::nullopt;
       }},
      {"address", false,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_optional_string(v);
         if (!s) return s.error();
         n.address = std::move(*s);
         return std::nullopt;
       }},
  };
  auto r = json::read_record(doc, value, "struct NodaraNode", fields);
  if (!r) return std::unexpected(r.error());
  return n;
}

json::Read<std::vector<NodaraNode>> read_nodes_response(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(doc.error().message());
  std::vector<NodaraNode> nodes;
  const json::Field fields[] = {{"nodes", true, [&](const json::Json& v) -> std::optional<json::Cause> {
                                   auto list = json::read_list<NodaraNode>(*doc, v, read_nodara_node);
                                   if (!list) return list.error();
                                   nodes = std::move(*list);
                                   return std::nullopt;
                                 }}};
  auto r = json::read_record(*doc, doc->root, "struct NodesResponse", fields);
  if (!r) return std::unexpected(r.error());
  return nodes;
}

bool has_control_characters(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

NodaraClient NodaraClient::create() {
  NodaraClient c;
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(30);
  c.client = std::make_shared<http::Client>(o);
  c.config = std::make_shared<FifoLocked<chat::BackendConfig>>(chat::BackendConfig{});
  return c;
}

void NodaraClient::set_config(chat::BackendConfig c) const {
  auto g = config->lock();
  *g = std::move(c);
}

std::vector<http::Header> NodaraClient::build_auth_headers(const chat::AuthMethod& auth) {
  std::string value;
  if (const auto* b = std::get_if<chat::AuthBearer>(&auth)) {
    value = "Bearer " + b->token;
  } else if (const auto* b = std::get_if<chat::AuthBasic>(&auth)) {
    value = "Basic " + base64_encode(b->username + ":" + b->password);
  } else {
    return {};
  }
  if (has_control_characters(value)) return {};
  return {{"authorization", std::move(value)}};
}

Result<std::vector<NodaraNode>> NodaraClient::get_nodes() const {
  auto g = config->lock();
  if (g->kind != chat::BackendKind::Nodara) return fail("get_nodes is only available when using Nodara backend");
  http::Request req;
  req.url = g->endpoint + "/internal/nodes";
  req.headers = build_auth_headers(g->auth);
  req.read_error_body = false;
  auto resp = client->send(req);
  if (!resp) {
    const auto& f = resp.error();
    if (f.stage == http::Stage::Body) {
      return fail(Error(f.description).context("Failed to parse Nodara nodes response"));
    }
    return fail(Error(f.description).context("Failed to fetch Nodara nodes"));
  }
  if (resp->status < 200 || resp->status > 299) {
    return fail("Nodara nodes request failed with status: " + http::status_line(resp->status));
  }
  auto nodes = read_nodes_response(resp->body);
  if (!nodes) return fail(Error(nodes.error()).context("Failed to parse Nodara nodes response"));
  return std::move(*nodes);
}

bool check_nodara_health(const std::string& endpoint, const chat::AuthMethod& auth) {
  return healthy(endpoint + "/api/health", NodaraClient::build_auth_headers(auth));
}

bool check_ollama_health(const std::string& endpoint) { return healthy(endpoint + "/api/tags", {}); }

}  // namespace corvane::nodara
