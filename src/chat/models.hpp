#pragma once
// The model list of the server at server_url, with size classes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/endpoints_and_limits.hpp"
#include "support/error.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"

namespace corvane::chat {

struct ModelInfoResponse {
  std::string name;
  std::uint64_t size = 0;
  double size_gb = 0.0;
  std::string category;
};

json::Json to_json(const ModelInfoResponse& m);

// "light" below 4 GiB, "medium" below 8 GiB, else "heavy".
std::string size_category(double size_gb);
// One entry of the "models" array; nothing when it has no textual name.
std::optional<ModelInfoResponse> to_model_info(const json::Json& entry);
// Every usable entry of a /api/tags reply, in order; anything without a "models" array is empty.
std::vector<ModelInfoResponse> models_from_reply(const json::Json& reply);

// Holds `server_url` for the whole request.
// The answer is bounded by `limits` (stall_limit and answer_limit).
Result<std::vector<ModelInfoResponse>> list_models(FifoLocked<std::string>& server_url, http::Client& client,
                                                  const Endpoints& limits);

}  // namespace corvane::chat
