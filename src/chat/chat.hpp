#pragma once
// The chat command: the web-search step, then one non-streaming request to the model
// server at server_url.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend_shared/message.hpp"
#include "support/error.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane::agent {
struct AgentSystem;
}

namespace corvane::chat {

// Index of the message the web-search step is for: the last one whose role is exactly
// "user" and which is not hidden.
std::optional<std::size_t> select_search_message(const std::vector<backend_shared::Message>& messages);

// Inserts the hidden system message carrying `context` just before position `at`; text
// that is not valid UTF-8 is repaired there, as the request would write it.
void insert_search_context(std::vector<backend_shared::Message>& messages, std::size_t at, std::string context);

// The request body: {"model":..,"messages":[..],"stream":false}, compact. `checked_texts`:
// the messages' texts are known to be valid UTF-8 (as the readers and
// insert_search_context give them) and are not checked again.
std::string chat_request_body(const std::string& model, const std::vector<backend_shared::Message>& messages,
                              bool checked_texts = false);

// Decodes the server's reply into the answer (server's role and content, not hidden,
// stamped now). Fails with the reader's cause.
json::Read<backend_shared::Message> read_chat_response(std::string_view body);

// The chat calls not yet cancelled, one registry per set of chat commands.
class ChatCalls {
 public:
  // A chat call's cancel flag. Registered when the call arrives, on the caller's thread, so
  // calls and cancel_chat are ordered as the page sent them.
  std::shared_ptr<std::atomic<bool>> register_call();
  // cancel_chat: sets the flag of every chat call registered before it.
  void cancel_all();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<std::atomic<bool>>> calls_;
};

// Holds `agent` for the whole web-search step, then `server_url` for the whole request.
// The texts of `messages` are valid UTF-8, as the argument readers give them.
// A set `cancel` ends the chat: before it sends anything when it is set while the chat
// waits for a lock, otherwise by aborting the request (the server sees the client go away).
Result<backend_shared::Message> chat(FifoLocked<agent::AgentSystem>& agent, FifoLocked<std::string>& server_url,
                                   http::Client& client, const std::string& model,
                                   std::vector<backend_shared::Message> messages,
                                   std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

}  // namespace corvane::chat
