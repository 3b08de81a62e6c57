#pragma once
// The one client of the model backends' HTTP interface: Ollama's paths, which a node
// server answers too, and the node server's own. Every request the back end sends to a
// model or node server is made here, with its headers, time-outs and answer bounds; the
// callers read the answers and word the failures. A base address is used as it is
// stored: each path is appended to its text, nothing normalised.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model_api/backend_config.hpp"
#include "support/http_client.hpp"

namespace corvane::model_servers {

// A server probe (the connection screen's check and the network scan).
inline constexpr std::chrono::milliseconds kProbeTimeout{1500};
// A health check of the configured backend.
inline constexpr std::chrono::milliseconds kHealthTimeout{std::chrono::seconds(5)};
// Each request of the node client's own HTTP client (the node list).
inline constexpr std::chrono::milliseconds kNodeClientTimeout{std::chrono::seconds(30)};

using Reply = std::expected<http::Response, http::Failure>;

// The server at `base`, spoken to through `client` (the app's shared one, or the node
// client's). Made for one exchange, while the caller holds the lock `base` lies behind.
class ModelServer {
 public:
  ModelServer(const http::Client& client, std::string_view base) : client_(client), base_(base) {}

  // POST base/api/chat with `body` as it is, as JSON. No time limit: a model may think
  // long. An answer outside 2xx ends at its headers; a body past kMaxAnswerBytes ends
  // too_large; a set `cancel` aborts the transfer.
  Reply post_chat(std::string body, std::shared_ptr<const std::atomic<bool>> cancel) const;
  // GET base/api/tags: ended by `stall_limit` of silence or at `answer_limit`; an answer
  // outside 2xx ends at its headers, a body past kMaxListBytes ends too_large.
  Reply get_tags(std::chrono::milliseconds stall_limit, std::chrono::milliseconds answer_limit) const;
  // GET base/internal/nodes with `auth`'s header: ended by `stall_limit` of silence; an
  // answer outside 2xx ends at its headers, a body past kMaxListBytes ends too_large.
  Reply get_nodes(const model_api::AuthMethod& auth, std::chrono::milliseconds stall_limit) const;

 private:
  std::string url(std::string_view path) const;

  const http::Client& client_;
  std::string_view base_;
};

// The probes: each on a fresh client, the whole request within `timeout`, the body not
// read; true on a 2xx answer, false on anything else.
// GET base/api/tags.
bool probe_tags(const std::string& base, std::chrono::milliseconds timeout);
// GET base/api/health with `auth`'s header.
bool probe_health(const std::string& base, const model_api::AuthMethod& auth, std::chrono::milliseconds timeout);
// probe_tags of every base at once (one thread, parallel transfers); in the order given.
std::vector<bool> probe_tags_all(const std::vector<std::string>& bases, std::chrono::milliseconds timeout);

// The Authorization header for `auth`, or none (no authentication, or a value that cannot
// be a header value).
std::vector<http::Header> auth_headers(const model_api::AuthMethod& auth);
// True when a header value holds a control character other than the tab.
bool has_control_characters(std::string_view value);

}  // namespace corvane::model_servers
