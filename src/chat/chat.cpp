#include "chat/chat.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "agent/agent_system.hpp"
#include "model_api/server_client.hpp"
#include "chat/timestamp.hpp"
#include "model_servers/model_server.hpp"
#include "support/http_client.hpp"
#include "support/unicode.hpp"
#include "web_search/query.hpp"
#include "web_search/web_search.hpp"

namespace corvane::chat {

ChatBody start_chat_body(const std::string& model) {
  ChatBody body;
  body.text = "{\"model\":";
  json::write_string(body.text, model);
  body.text += ",\"messages\":[";
  return body;
}

namespace {
void next_message(ChatBody& body, bool search) {
  if (body.messages++) body.text += ',';
  if (search) body.search_at = body.text.size();
}
bool is_search_message(std::string_view role, bool hidden) { return role == "user" && !hidden; }
}  // namespace

void add_message(ChatBody& body, const model_api::Message& m) {
  const bool search = is_search_message(m.role, m.hidden);
  next_message(body, search);
  if (search) body.search_content = m.content;
  write_json(body.text, m, true);
}

bool add_messages_text(ChatBody& body, json::Tokenizer& t, int enclosing) {
  // Room for the texts as they are written and a little for the keys the page leaves out;
  // a list of many tiny messages grows the text once or twice more.
  body.text.reserve(body.text.size() + t.remaining() + t.remaining() / 8 + 64);
  std::string_view search_literal;
  const bool ok = model_api::read_message_literals(t, enclosing, [&](const model_api::MessageLiterals& m) {
    const bool search = is_search_message(m.role, m.hidden);
    next_message(body, search);
    if (search) search_literal = m.content;
    write_json(body.text, m);
  });
  if (!ok) return false;
  if (!search_literal.empty()) {
    json::Tokenizer content(search_literal, t.options());
    content.take('"');
    content.string(body.search_content);
  }
  return true;
}

void insert_search_context(ChatBody& body, std::string context) {
  if (!body.search_at) return;
  if (!unicode::is_valid_utf8(context)) context = unicode::to_valid_utf8(context);
  std::string system;
  write_json(system, model_api::Message{"system", std::move(context), true, get_timestamp()}, true);
  system += ',';
  body.text.insert(*body.search_at, system);
  ++body.messages;
}

std::string finish_chat_body(ChatBody body) {
  body.text += "],\"stream\":false}";
  return std::move(body.text);
}

std::string_view typed_text(std::string_view content) {
  constexpr std::string_view head = "File allegati:\n\n";
  constexpr std::string_view separator = "\n\n---\n\n";
  if (!content.starts_with(head)) return content;
  const std::size_t at = content.rfind(separator);
  if (at == std::string_view::npos || at < head.size()) return {};
  return content.substr(at + separator.size());
}

namespace {

// The last `units` UTF-16 code units of a UTF-8 text; none when it holds fewer, or when they
// would begin inside a character.
std::optional<std::string_view> utf16_tail(std::string_view text, std::uint64_t units) {
  std::size_t at = text.size();
  std::uint64_t counted = 0;
  while (counted < units) {
    if (at == 0) return std::nullopt;
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    counted += static_cast<unsigned char>(text[at]) >= 0xF0 ? 2 : 1;  // a supplementary character is a pair
  }
  if (counted != units) return std::nullopt;
  return text.substr(at);
}

}  // namespace

std::string search_words(std::string_view content, std::optional<std::uint32_t> typed_length) {
  std::string_view typed = typed_text(content);
  if (typed_length) typed = utf16_tail(content, *typed_length).value_or(std::string_view{});
  // The search never reads more than its query may hold: a typed text of many megabytes
  // costs no more than a question.
  return web_search::bound_query(unicode::trim(typed));
}

namespace {

// The model server's reply: of all it holds, only the message is kept.
struct ChatResponse {
  model_api::Message message;
};

struct ReplyMessage {
  static json::Read<model_api::Message> tree(const json::Doc& doc, const json::Json& v) {
    return model_api::read_message(doc, v);
  }
  static bool text(json::Tokenizer& t, int depth, model_api::Message& m) {
    t.skip_ws();
    if (!t.eof() && t.peek() == '[') return model_api::read_message_values(t, depth, m);
    std::string key;
    return model_api::read_message_text(t, depth, key, m);
  }
};

constexpr json::RecordField<ChatResponse> kChatResponseFields[] = {
    json::member<&ChatResponse::message, ReplyMessage>("message", true),
};

}  // namespace

json::Read<model_api::Message> read_chat_response(std::string_view body) {
  // Read straight from its text, without a tree: every other value is checked as JSON and
  // passed over, so however large, it costs no memory of its own.
  const json::ParseOptions options;
  json::Tokenizer tokens(body, options);
  ChatResponse reply;
  std::string key;
  if (auto fault = json::text::read_record(tokens, 0, key, "struct ChatResponse", kChatResponseFields, reply)) {
    return std::unexpected(std::move(*fault));
  }
  tokens.skip_ws();
  if (!tokens.eof()) return std::unexpected(std::string("trailing characters"));
  reply.message.hidden = false;
  reply.message.timestamp = get_timestamp();
  return std::move(reply.message);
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

Result<model_api::Message> chat(FifoLocked<agent::AgentSystem>& agent_lock, FifoLocked<std::string>& server_url,
                                   http::Client& client, ChatBody body, std::shared_ptr<const std::atomic<bool>> cancel) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  const auto abandoned = [] { return fail(std::string("Richiesta annullata")); };
  if (body.search_at) {
    // Only the typed words are searched: an attached file's text never leaves the machine.
    const std::string words = search_words(body.search_content, body.typed_length);
    std::string().swap(body.search_content);
    std::optional<std::string> context;
    {
      // The search reads nothing of the agent, but holds its lock: it waits for a running
      // tool, and the agent commands wait for it.
      auto agent = agent_lock.lock();
      if (cancelled()) return abandoned();
      context = web_search::build_web_search_context(words);
    }
    if (context) insert_search_context(body, std::move(*context));
  }

  // Held for the whole exchange: a model list or a change of address waits for the answer.
  auto url = server_url.lock();
  if (cancelled()) return abandoned();
  auto resp = model_servers::ModelServer(client, *url).post_chat(finish_chat_body(std::move(body)), cancel);
  if (!resp) {
    if (resp.error().cancelled) return abandoned();
    if (resp.error().stage == http::Stage::Body) {
      // A status outside 2xx is reported as such even when its body broke off.
      if (resp.error().status < 200 || resp.error().status > 299) {
        return fail("Errore risposta: " + http::status_line(resp.error().status));
      }
      if (resp.error().too_large) return fail(model_api::answer_too_large(model_api::kMaxAnswerBytes));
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
