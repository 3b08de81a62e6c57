#include "chat/chat.hpp"

#include <algorithm>
#include <mutex>

#include "agent/agent_system.hpp"
#include "model_server/server_client.hpp"
#include "chat/timestamp.hpp"
#include "support/http_client.hpp"
#include "web_search/web_search.hpp"

namespace corvane::chat {

std::optional<std::size_t> select_search_message(const std::vector<model_server::Message>& messages) {
  for (std::size_t k = messages.size(); k-- > 0;) {
    if (messages[k].role == "user" && !messages[k].hidden) return k;
  }
  return std::nullopt;
}

void insert_search_context(std::vector<model_server::Message>& messages, std::size_t at, std::string context) {
  model_server::Message m{"system", std::move(context), true, get_timestamp()};
  messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(m));
}

std::string chat_request_body(const std::string& model, const std::vector<model_server::Message>& messages) {
  // Written directly rather than through a json::Json tree: conversations run to megabytes
  // and copying every text into a tree first costs more than the request itself.
  std::size_t size = model.size() + 48;
  for (const auto& m : messages) size += m.role.size() + m.content.size() + 64;
  std::string out;
  out.reserve(size + size / 16);
  out += "{\"model\":";
  json::write_string(out, model);
  out += ",\"messages\":[";
  for (std::size_t k = 0; k < messages.size(); ++k) {
    if (k) out += ',';
    write_json(out, messages[k]);
  }
  out += "],\"stream\":false}";
  return out;
}

json::Read<model_server::Message> read_chat_response(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(doc.error().message());
  model_server::Message message;
  const json::Field fields[] = {
      {"message", true, [&](const json::Json& v) -> std::optional<json::Cause> {
         auto m = model_server::read_message(*doc, v);
         if (!m) return m.error();
         message = std::move(*m);
         return std::nullopt;
       }}};
  auto r = json::read_record(*doc, doc->root, "struct ChatResponse", fields);
  if (!r) return std::unexpected(r.error());
  message.hidden = false;
  message.timestamp = get_timestamp();
  return message;
}

std::shared_ptr<std::atomic<bool>> ChatCalls::register_call() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(calls_, [](const auto& w) { return w.expired(); });
  calls_.push_back(flag);
  return flag;
}

void ChatCalls::cancel_all() {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& w : calls_) {
    if (auto flag = w.lock()) flag->store(true);
  }
  calls_.clear();
}

Result<model_server::Message> chat(FifoLocked<agent::AgentSystem>& agent_lock, FifoLocked<std::string>& server_url,
                                   http::Client& client, const std::string& model,
                                   std::vector<model_server::Message> messages,
                                   std::shared_ptr<const std::atomic<bool>> cancel) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  const auto abandoned = [] { return fail(std::string("Richiesta annullata")); };
  if (auto at = select_search_message(messages)) {
    std::string content = messages[*at].content;
    std::optional<std::string> context;
    {
      // The search reads nothing of the agent, but holds its lock: it waits for a running
      // tool, and the agent commands wait for it.
      auto agent = agent_lock.lock();
      if (cancelled()) return abandoned();
      context = web_search::build_web_search_context(content);
    }
    if (context) insert_search_context(messages, *at, std::move(*context));
  }

  // Held for the whole exchange: a model list or a change of address waits for the answer.
  auto url = server_url.lock();
  if (cancelled()) return abandoned();
  http::Request req;
  req.method = "POST";
  req.url = *url + "/api/chat";
  req.headers.push_back({"content-type", "application/json"});
  req.read_error_body = false;
  req.max_body_bytes = model_server::kMaxAnswerBytes;
  req.body = chat_request_body(model, messages);
  req.cancel = cancel;
  messages.clear();
  auto resp = client.send(req);
  if (!resp) {
    if (resp.error().cancelled) return abandoned();
    if (resp.error().stage == http::Stage::Body) {
      // A status outside 2xx is reported as such even when its body broke off.
      if (resp.error().status < 200 || resp.error().status > 299) {
        return fail("Errore risposta: " + http::status_line(resp.error().status));
      }
      if (resp.error().too_large) return fail(model_server::kAnswerTooLarge);
      return fail("Errore parsing risposta: " + resp.error().description);
    }
    return fail("Errore richiesta: " + resp.error().description);
  }
  if (resp->status < 200 || resp->status > 299) return fail("Errore risposta: " + http::status_line(resp->status));
  auto answer = read_chat_response(resp->body);
  if (!answer) return fail(std::string("Errore parsing risposta: error decoding response body"));
  return std::move(*answer);
}

}  // namespace corvane::chat
