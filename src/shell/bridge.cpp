#include "shell/bridge.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/serve_request.hpp"
#include "shell/navigation.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window_state.hpp"
#include "support/json.hpp"

namespace corvane::shell {

namespace {

// An envelope past this size waits at an address of its own: fetched as one response, it
// costs the page a fraction of a string handed through the message's reply (about half the
// time for a 25 MB memory store).
constexpr std::size_t kLongReply = std::size_t{1} << 20;

// One message of the page, from its handler to its answer. WebKit lets the messages' JSC
// context (a VM of its own) go after some seconds without messages, and a value made or a
// context dropped after that crashes the process: so the reply is given inside the handler
// only, the answer itself when it is there, else the address it will wait at.
struct Call {
  WindowState* state;
  // Set while the handler runs, and only then.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
  std::string path;  // the address given to the page when the answer had not come
};

std::string fetch_envelope(const std::string& path) {
  std::string out = "{\"fetch\":";
  json::write_string(out, std::string(kPageOrigin) + path);
  out += '}';
  return out;
}

// The one place a reply value is made: in the handler, in the message's own context. The
// engine reads the text's UTF-8 straight from our buffer, which it keeps no longer than it
// needs.
void return_in_handler(Call& c, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer t) { delete static_cast<std::string*>(t); }, owned);
  JSCValue* v = jsc_value_new_string_from_bytes(c.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(c.reply, v);
  g_object_unref(v);
  c.answered = true;
}

// Every answer reaches the page through here, on the main thread.
void answer_page(Call& c, std::string envelope) {
  WindowState* s = c.state;
  if (c.reply) {
    if (envelope.size() <= kLongReply) {
      return_in_handler(c, std::move(envelope));
      return;
    }
    const std::string path = s->replies.expect();
    s->replies.answer(path, std::move(envelope), page::HeldReplies::Clock::now());
    arm_expiry(s);
    return_in_handler(c, fetch_envelope(path));
    return;
  }
  s->replies.answer(c.path, std::move(envelope), page::HeldReplies::Clock::now());
  arm_expiry(s);
}

// Answers from other threads are queued for the main loop, never run where they come from:
// the default context is free on a worker before the loop runs and after it ended.
void answer_from_worker(std::shared_ptr<Call> c, std::string envelope) {
  struct Job {
    std::shared_ptr<Call> c;
    std::string envelope;
  };
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer d) -> gboolean {
        auto* j = static_cast<Job*>(d);
        answer_page(*j->c, std::move(j->envelope));
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(c), std::move(envelope)}, [](gpointer d) { delete static_cast<Job*>(d); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// The answer callback of one call: on the main thread it is answered in place (in the
// handler, or at its address once the handler returned), from elsewhere it is queued.
std::function<void(std::string)> answerer(std::shared_ptr<Call> c) {
  return [c, main_thread = std::this_thread::get_id()](std::string envelope) {
    if (std::this_thread::get_id() == main_thread) {
      answer_page(*c, std::move(envelope));
    } else {
      answer_from_worker(c, std::move(envelope));
    }
  };
}

// The page's message: {"op":"invoke","args":{"cmd":NAME,"args":{...}}} for a command; any
// other op is a plug-in operation's, run here with its arguments.
commands::RequestFraming message_framing(WindowState* s) {
  return {
      .levels = 3,
      .route = [s](const json::CheckedText& message, const std::function<void(commands::Answer)>& answer) {
        const std::optional<std::string> op = commands::string_member(message, message.root(), "op");
        if (!op) return commands::Route{};
        const json::TextValue* args = message.member(message.root(), "args");
        if (*op == "invoke") return commands::Route{args};
        const std::string args_json = args ? json::dump(message.tree(*args)->root) : std::string("{}");
        run_plugin_operation(s->ctx, s->w, *op, args_json, [answer](bool ok, std::string out) {
          answer(ok ? commands::Answer(json::prewritten(std::move(out))) : commands::Answer(std::unexpected(std::move(out))));
        });
        return commands::Route{.served = true};
      },
      .malformed = [](const Error*) { return std::string("Messaggio del bridge non valido"); },
  };
}

// Hands the message to the command table or the plug-in operations; `answer` gets the
// envelope once, from whichever thread answered.
void route_message(WindowState* s, JSCValue* value, const std::function<void(std::string)>& answer) {
  // Only the top-level document of our own page may reach the back end.
  if (!is_own_page(webkit_web_view_get_uri(s->w.view)) || !jsc_value_is_string(value)) {
    answer(commands::write_envelope(std::unexpected(std::string("Accesso al bridge non permesso"))).whole());
    return;
  }
  // Its text is all the shell takes from the message; it is read where it lies, before
  // serve_request returns.
  gchar* raw = jsc_value_to_string(value);
  std::unique_ptr<gchar, decltype(&g_free)> text(raw, g_free);
  commands::serve_request(raw ? std::string_view(raw) : std::string_view(), message_framing(s), s->table,
                          [answer](commands::Envelope e) { answer(std::move(e).whole()); });
}

}  // namespace

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* s = static_cast<WindowState*>(data);
  auto call = std::make_shared<Call>(Call{s, reply, jsc_value_get_context(value)});
  auto answer = answerer(call);
  route_message(s, value, answer);
  if (!call->answered) {
    call->path = s->replies.expect();
    return_in_handler(*call, fetch_envelope(call->path));
  }
  call->reply = nullptr;
  call->context = nullptr;
  return TRUE;
}

}  // namespace corvane::shell
