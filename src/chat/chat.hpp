#pragma once
// The chat command: the web-search step, then one non-streaming request to the model
// server at server_url.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model_api/message.hpp"
#include "support/error.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane::agent {
struct AgentSystem;
}

namespace corvane::chat {

// The request body, {"model":..,"messages":[..],"stream":false} compact, written while the
// command reads its messages: the conversation is held once, as the server will read it.
struct ChatBody {
  std::string text;  // the head and the messages so far
  std::size_t messages = 0;  // how many are written
  // The message the web-search step is for, the last one whose role is exactly "user" and
  // which is not hidden: where it begins in `text`, and its content.
  std::optional<std::size_t> search_at;
  std::string search_content;
  // How many UTF-16 code units at the end of that content the user typed, when the page says.
  std::optional<std::uint32_t> typed_length;
};

ChatBody start_chat_body(const std::string& model);
// A message the record readers gave (its texts valid UTF-8).
void add_message(ChatBody& body, const model_api::Message& m);
// The messages read straight from a checked text in the form the page writes them (objects,
// as read_messages_text reads them; false for anything else, which the command reads again
// with the message reader); `t` reads with the text's reread options.
bool add_messages_text(ChatBody& body, json::Tokenizer& t, int enclosing);
// Inserts the hidden system message carrying `context` just before the search's message;
// text that is not valid UTF-8 is repaired there.
void insert_search_context(ChatBody& body, std::string context);
// The finished body.
std::string finish_chat_body(ChatBody body);

// What the user typed in a message's content. With attached files the page writes
// "File allegati:\n\n", then "=== name ===\n", the file's text and "\n\n" for each, then
// "---\n\n" and the typed words. A file's text may hold that separator too, the typed
// words as well: the part after its last occurrence holds nothing of any file, and a
// message that begins like that without one holds no typed words.
std::string_view typed_text(std::string_view content);

// The words the web-search step works on: the typed words of the search's message, cut to
// the search query's bound before anything else reads them. `typed_length` is the page's
// word on where they lie (the last UTF-16 code units of `content`, as the page counts its
// text); a length the content cannot hold gives no words. Without it, typed_text decides.
std::string search_words(std::string_view content, std::optional<std::uint32_t> typed_length);

// Decodes the server's reply into the answer (server's role and content, not hidden,
// stamped now). Fails with the reader's cause.
json::Read<model_api::Message> read_chat_response(std::string_view body);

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
// A set `cancel` ends the chat: before it sends anything when it is set while the chat
// waits for a lock, otherwise by aborting the request (the server sees the client go away).
Result<model_api::Message> chat(FifoLocked<agent::AgentSystem>& agent, FifoLocked<std::string>& server_url,
                                   http::Client& client, ChatBody body,
                                   std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

}  // namespace corvane::chat
