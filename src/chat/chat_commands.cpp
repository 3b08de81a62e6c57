// Commands of the chat and the model list.
#include "chat/chat_commands.hpp"

#include "agent/agent_system.hpp"
#include "chat/chat.hpp"
#include "model_api/message.hpp"
#include "chat/models.hpp"
#include "model_api/server_client.hpp"
#include "chat/timestamp.hpp"

namespace corvane::chat {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

namespace {

// The answer with its texts moved, not copied, into the reply: an answer can be hundreds
// of megabytes long.
json::Json answer_json(model_api::Message m) {
  json::Json j = json::Json::object();
  // Room for the four keys first: an ordered object that grows copies the values it holds.
  j.get_ref<json::Json::object_t&>().reserve(4);
  j["role"] = std::move(m.role);
  j["content"] = std::move(m.content);
  j["hidden"] = m.hidden;
  j["timestamp"] = m.timestamp ? json::Json(std::move(*m.timestamp)) : json::Json(nullptr);
  return j;
}

// The messages are written into the request's body as they are read.
struct ChatBodyForms {
  const std::string& model;

  static ChatBody body_of(const std::string& model, const std::vector<model_api::Message>& messages) {
    ChatBody b = start_chat_body(model);
    for (const auto& m : messages) add_message(b, m);
    return b;
  }
  json::Read<ChatBody> tree(const json::Doc& d, const json::Json& v) const {
    auto messages = model_api::read_messages(d, v);
    if (!messages) return std::unexpected(messages.error());
    return body_of(model, *messages);
  }
  json::Read<ChatBody> text(json::Tokenizer& t, int enclosing) const {
    ChatBody b = start_chat_body(model);
    if (add_messages_text(b, t, enclosing)) return b;
    // Not in the page's own form: read again by the message reader, which words the fault.
    t.seek(0);
    auto messages = model_api::read_messages(t, enclosing);
    if (!messages) return std::unexpected(messages.error());
    return body_of(model, *messages);
  }
};

}  // namespace

void register_chat_commands(commands::CommandTable& t, ChatHandles h) {
  // Shared by chat and cancel_chat of this table only.
  auto calls = std::make_shared<ChatCalls>();
  t.add({.name = "chat", .mode = Mode::Async, .takes_state = true,
         .bind = [h, calls](ArgReader& a) -> Body {
           auto model = a.text("model");
           // The messages are written into the request's body as they are read.
           auto body = a.read<ChatBody>("messages", ChatBodyForms{model});
           // The page says where the typed words of the search's message lie; only it knows.
           body.typed_length = a.opt_u32("typedLength");
           return [h, body = std::move(body), cancel = calls->register_call()]() mutable -> Result<json::Json> {
             return model_api::out_of_memory_as_error([&]() -> Result<json::Json> {
               auto answer = chat(*h.agent, *h.server_url, *h.http_client, std::move(body), cancel);
               if (!answer) return fail(answer.error());
               return answer_json(std::move(*answer));
             }, model_api::kAnswerOutOfMemory);
           };
         }});
  // The page leaves a conversation whose answer it no longer wants: every chat call made
  // before this one is dropped. Synchronous, so it is ordered with the calls around it.
  t.add({.name = "cancel_chat", .mode = Mode::Sync, .takes_state = false,
         .bind = [calls](ArgReader&) -> Body {
           return [calls]() -> Result<json::Json> {
             calls->cancel_all();
             return json::Json(nullptr);
           };
         }});
  t.add({.name = "get_timestamp_cmd", .mode = Mode::Sync, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return []() -> Result<json::Json> { return json::Json(get_timestamp()); };
         }});
  t.add({.name = "list_models", .mode = Mode::Async, .takes_state = true,
         .bind = [h](ArgReader&) -> Body {
           return [h]() -> Result<json::Json> {
             return model_api::out_of_memory_as_error([&]() -> Result<json::Json> {
               auto models = list_models(*h.server_url, *h.http_client, *h.endpoints);
               if (!models) return fail(models.error());
               return model_api::json_list(*models, [](const ModelInfoResponse& m) { return to_json(m); });
             }, model_api::kAnswerOutOfMemory);
           };
         }});
}

}  // namespace corvane::chat
