/*
 * Makes the HTTP calls to a model server at base_: the chat post, the model list and the node list
 * share client_, each bounding the body it reads and skipping error bodies. The probes build a
 * client per call with the given timeout, read no body and count any 2xx status as success.
 * auth_headers turns the auth method into an authorization header or into none.
 */
#include "model_servers/model_server.hpp"

#include <utility>

#include "model_api/server_client.hpp"
#include "support/ids.hpp"

namespace corvane::model_servers {

namespace {

// A reply that failed or any status outside 200–299 counts as no answer.
bool answered(const Reply& r) { return r && r->status >= 200 && r->status <= 299; }

bool probe(const std::string& url, std::vector<http::Header> headers, std::chrono::milliseconds timeout) {
  http::Client client(model_api::server_client_options(timeout));
  http::Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.read_body = false;
  return answered(client.send(req));
}

}  // namespace

std::string ModelServer::url(std::string_view path) const {
  std::string u(base_);
  u += path;
  return u;
}

Reply ModelServer::post_chat(std::string body, std::shared_ptr<const std::atomic<bool>> cancel) const {
  http::Request req;
  req.method = "POST";
  req.url = url("/api/chat");
  req.headers.push_back({"content-type", "application/json"});
  req.read_error_body = false;
  req.max_body_bytes = model_api::kMaxAnswerBytes;
  req.body = std::move(body);
  req.cancel = std::move(cancel);
  return client_.send(req);
}

// The stall limit bounds silence between data, the answer limit the whole exchange.
Reply ModelServer::get_tags(std::chrono::milliseconds stall_limit, std::chrono::milliseconds answer_limit) const {
  http::Request req;
  req.url = url("/api/tags");
  req.read_error_body = false;
  req.max_body_bytes = model_api::kMaxListBytes;
  req.stall_limit = stall_limit;
  req.time_limit = answer_limit;
  return client_.send(req);
}

Reply ModelServer::get_nodes(const model_api::AuthMethod& auth, std::chrono::milliseconds stall_limit) const {
  http::Request req;
  req.url = url("/internal/nodes");
  req.headers = auth_headers(auth);
  req.read_error_body = false;
  req.max_body_bytes = model_api::kMaxListBytes;
  // The node list has a stall limit only, with no limit on the whole exchange.
  req.stall_limit = stall_limit;
  return client_.send(req);
}

bool probe_tags(const std::string& base, std::chrono::milliseconds timeout) {
  return probe(base + "/api/tags", {}, timeout);
}

bool probe_health(const std::string& base, const model_api::AuthMethod& auth, std::chrono::milliseconds timeout) {
  return probe(base + "/api/health", auth_headers(auth), timeout);
}

std::vector<bool> probe_tags_all(const std::vector<std::string>& bases, std::chrono::milliseconds timeout) {
  // Each on its own transfer of one client.
  std::vector<http::Request> reqs(bases.size());
  for (std::size_t k = 0; k < bases.size(); ++k) {
    reqs[k].url = bases[k] + "/api/tags";
    reqs[k].read_body = false;
  }
  const http::Client client(model_api::server_client_options(timeout));
  auto results = client.send_all(reqs);
  // One bool for each result that send_all returns.
  std::vector<bool> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(answered(r));
  return out;
}

std::vector<http::Header> auth_headers(const model_api::AuthMethod& auth) {
  std::string value;
  if (const auto* b = std::get_if<model_api::AuthBearer>(&auth)) {
    value = "Bearer " + b->token;
  } else if (const auto* b = std::get_if<model_api::AuthBasic>(&auth)) {
    // For user "a" and password "b" this encodes "a:b".
    value = "Basic " + base64_encode(b->username + ":" + b->password);
  } else {
    return {};
  }
  // A value with a control character gives no header at all, so the request goes without
  // authorization rather than with a broken header.
  if (has_control_characters(value)) return {};
  return {{"authorization", std::move(value)}};
}

bool has_control_characters(std::string_view value) {
  for (unsigned char c : value) {
    // Bytes below 0x20 other than tab, and DEL, count; bytes above 0x7F pass.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

}  // namespace corvane::model_servers
