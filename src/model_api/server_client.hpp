#pragma once
// What every client of a model or node server shares. An answer is held whole in memory,
// so its body is bounded; a redirect may lead only to the same scheme, host and port, so
// the conversation and the credentials go nowhere but the server the user chose.
#include <chrono>
#include <cstddef>
#include <new>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/json_value.hpp"

namespace corvane::model_api {

// Far above any real answer (a long reply is a few megabytes).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;
// A model list or a node list is a few kilobytes, even from a server with hundreds of models.
inline constexpr std::size_t kMaxListBytes = std::size_t{4} << 20;
// "Risposta del server troppo grande: supera il limite di 256 MiB"
inline std::string answer_too_large(std::size_t limit) {
  return "Risposta del server troppo grande: supera il limite di " + std::to_string(limit >> 20) + " MiB";
}
inline constexpr const char* kAnswerOutOfMemory = "Memoria insufficiente per elaborare la risposta del server";

inline http::ClientOptions server_client_options(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.redirects = http::Redirects::SameServer;
  return o;
}

// The JSON array of a list the server sent, one item at a time. When memory runs out on the
// way the array is emptied before it is dropped: dropping a large tree allocates.
template <class List, class F>
json::Json json_list(const List& items, F&& item_json) {
  json::Json out = json::Json::array();
  try {
    for (const auto& item : items) out.push_back(item_json(item));
  } catch (const std::bad_alloc&) {
    json::release_tree(out);
    throw;
  }
  return out;
}

// Runs a command body that decodes a server's answer: a failed allocation becomes the
// error `message` instead of ending the whole application.
template <class F>
auto out_of_memory_as_error(F&& body, const char* message) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(message);
  }
}

}  // namespace corvane::model_api
