#include "chat/chat.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "agent/agent_system.hpp"
#include "backend_shared/server_client.hpp"
#include "chat/timestamp.hpp"
#include "support/http_client.hpp"
#include "support/unicode.hpp"
#include "web_search/web_search.hpp"

namespace corvane::chat {

std::optional<std::size_t> select_search_message(const std::vector<backend_shared::Message>& messages) {
  for (std::size_t k = messages.size(); k-- > 0;) {
    if (messages[k].role == "user" && !messages[k].hidden) return k;
  }
  return std::nullopt;
}

void insert_search_context(std::vector<backend_shared::Message>& messages, std::size_t at, std::string context) {
  if (!unicode::is_valid_utf8(context)) context = unicode::to_valid_utf8(context);
  backend_shared::Message m{"system", std::move(context), true, get_timestamp()};
  messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(m));
}

std::string chat_request_body(const std::string& model, const std::vector<backend_shared::Message>& messages,
                              bool checked_texts) {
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
    write_json(out, messages[k], checked_texts);
  }
  out += "],\"stream\":false}";
  return out;
}

namespace {

// The reply read straight from its text, without a tree: only the message's four keys are
// kept; every other value is checked as JSON and passed over, so however large, it costs
// no memory of its own. Accepts and refuses exactly what the record readers would.
class ReplyReader {
 public:
  explicit ReplyReader(std::string_view body) : tokens_(body, options_) {}

  json::Read<backend_shared::Message> read() {
    backend_shared::Message message;
    tokens_.skip_ws();
    if (tokens_.take('{')) {
      bool have = false;
      if (!members([&](const std::string& key) {
            if (key != "message") return json::skip_value(tokens_, 1);
            if (have) return refuse(json::duplicate_field(key));
            have = true;
            return read_message(message);
          })) {
        return std::unexpected(cause());
      }
      if (!have) return std::unexpected(json::missing_field("message"));
    } else if (tokens_.take('[')) {  // the array form: exactly the message
      tokens_.skip_ws();
      if (tokens_.take(']')) return std::unexpected(json::invalid_length(0, "struct ChatResponse with 1 element"));
      if (!read_message(message)) return std::unexpected(cause());
      tokens_.skip_ws();
      if (!tokens_.take(']')) return std::unexpected(json::invalid_length(2, "fewer elements in array"));
    } else if (!json::skip_value(tokens_, 0)) {
      return std::unexpected(cause());
    } else {
      return std::unexpected(std::string("invalid type, expected struct ChatResponse"));
    }
    tokens_.skip_ws();
    if (!tokens_.eof()) return std::unexpected(std::string("trailing characters"));
    message.hidden = false;
    message.timestamp = get_timestamp();
    return message;
  }

 private:
  // The members of an object whose "{" is taken, each key handed to `member`, which reads
  // its value.
  template <class F>
  bool members(F&& member) {
    tokens_.skip_ws();
    if (tokens_.take('}')) return true;
    while (true) {
      tokens_.skip_ws();
      std::string key;
      if (!tokens_.take('"') || !tokens_.string(key)) return refuse("key must be a string");
      tokens_.skip_ws();
      if (!tokens_.take(':')) return refuse("expected `:`");
      if (!member(key)) return false;
      tokens_.skip_ws();
      if (tokens_.take('}')) return true;
      if (!tokens_.take(',')) return refuse("expected `,` or `}`");
    }
  }

  // A message at the second level: an object (role and content required, hidden true or
  // false, timestamp a string or null, other keys passed over, none given twice) or the
  // array of its four values.
  bool read_message(backend_shared::Message& m) {
    tokens_.skip_ws();
    if (tokens_.take('[')) {
      if (!text(m.role) || !comma() || !text(m.content) || !comma() || !flag(m.hidden) || !comma() ||
          !optional_text(m.timestamp)) {
        return false;
      }
      tokens_.skip_ws();
      return tokens_.take(']') || refuse("fewer elements in array");
    }
    if (!tokens_.take('{')) return refuse("invalid type, expected struct Message");
    bool role = false, content = false, hidden = false, timestamp = false;
    auto once = [&](bool& seen, const std::string& key) {
      return !std::exchange(seen, true) || refuse(json::duplicate_field(key));
    };
    if (!members([&](const std::string& key) {
          if (key == "role") return once(role, key) && text(m.role);
          if (key == "content") return once(content, key) && text(m.content);
          if (key == "hidden") return once(hidden, key) && flag(m.hidden);
          if (key == "timestamp") return once(timestamp, key) && optional_text(m.timestamp);
          return json::skip_value(tokens_, 2);
        })) {
      return false;
    }
    if (!role) return refuse(json::missing_field("role"));
    if (!content) return refuse(json::missing_field("content"));
    return true;
  }

  bool comma() {
    tokens_.skip_ws();
    return tokens_.take(',') || refuse("invalid length, expected struct Message with 4 elements");
  }
  bool text(std::string& out) {
    tokens_.skip_ws();
    return (tokens_.take('"') && tokens_.string(out)) || refuse("invalid type, expected a string");
  }
  bool optional_text(std::optional<std::string>& out) {
    tokens_.skip_ws();
    json::Json null;
    if (!tokens_.eof() && tokens_.peek() == 'n') return tokens_.literal("null", json::Json(nullptr), null);
    out.emplace();
    return text(*out);
  }
  bool flag(bool& out) {
    tokens_.skip_ws();
    const char c = tokens_.eof() ? '\0' : tokens_.peek();
    if (c != 't' && c != 'f') return refuse("invalid type, expected a boolean");
    out = c == 't';
    json::Json value;
    return tokens_.literal(out ? "true" : "false", json::Json(out), value);
  }

  // Keeps the first fault's words: the tokenizer's own, else `what`.
  bool refuse(std::string what) {
    if (fault_.empty()) fault_ = std::move(what);
    return false;
  }
  std::string cause() const { return tokens_.error().empty() ? fault_ : tokens_.error(); }

  json::ParseOptions options_;
  json::Tokenizer tokens_;
  std::string fault_;
};

}  // namespace

json::Read<backend_shared::Message> read_chat_response(std::string_view body) { return ReplyReader(body).read(); }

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

Result<backend_shared::Message> chat(FifoLocked<agent::AgentSystem>& agent_lock, FifoLocked<std::string>& server_url,
                                   http::Client& client, const std::string& model,
                                   std::vector<backend_shared::Message> messages,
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
  req.max_body_bytes = backend_shared::kMaxAnswerBytes;
  req.body = chat_request_body(model, messages, true);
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
      if (resp.error().too_large) return fail(backend_shared::answer_too_large(backend_shared::kMaxAnswerBytes));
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
