#include "shell/window.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "page/assets.hpp"
#include "page/held_replies.hpp"
#include "shell/bridge_script.hpp"
#include "shell/hand_over.hpp"
#include "support/json.hpp"

namespace corvane::shell {

namespace {

// What the page's messages reach: made once per window, handed to its signal handlers as
// their data, and kept for the life of the process.
struct Shell {
  AppContext ctx;
  commands::CommandTable table;
  MainWindow w;
  // Answers waiting at an address of their own for the page to fetch them; main thread only.
  HeldReplies replies;
  guint expiry = 0;  // the timer that drops what the page did not fetch
};

// An envelope past this size waits at an address of its own: fetched as one response, it
// costs the page a fraction of a string handed through the message's reply (about half the
// time for a 25 MB memory store).
constexpr std::size_t kLongReply = std::size_t{1} << 20;

// The page runs in WebKit's bubblewrap sandbox where it can: with the sandbox on and no
// user namespaces (or no bwrap) WebKit stops at its first page, so try bwrap once first.
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off in WebKit anyway.
const gchar* const kTrialArgv[] = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                   "--proc", "/proc", "--dev", "/dev", "true", nullptr};
constexpr auto kTrialFlags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL);

bool trial_in_place() {
  gint status = 0;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(kTrialArgv), nullptr, kTrialFlags, nullptr, nullptr,
                                  nullptr, nullptr, &status, nullptr);
  return spawned && g_spawn_check_wait_status(status, nullptr);
}

std::string envelope_ok(const std::string& json_value) { return "{\"ok\":" + json_value + "}"; }
std::string envelope_error(const std::string& text) {
  std::string out = "{\"error\":";
  json::write_string(out, text);
  out += "}";
  return out;
}
// A command's answer in its envelope, written in one buffer (answers run to megabytes): a
// prewritten answer's own text, wrapped where it lies, a copy of it being a second buffer
// of its size.
std::string envelope(commands::Answer a) {
  if (!a) return envelope_error(a.error());
  constexpr std::string_view kOpen = "{\"ok\":";
  if (auto text = json::take_prewritten(*a)) {
    text->reserve(text->size() + kOpen.size() + 1);
    text->insert(0, kOpen);
    *text += '}';
    return std::move(*text);
  }
  std::string out(kOpen);
  json::dump_to(out, *a);
  out += '}';
  return out;
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  std::string origin = std::string(kPageOrigin) + "/";
  return u.starts_with(origin);
}

// A stream over bytes it owns: they go when WebKit has read them.
GInputStream* owned_stream(std::string* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream), "corvane-bytes", bytes, [](gpointer b) { delete static_cast<std::string*>(b); });
  return stream;
}

void refuse_request(WebKitURISchemeRequest* request, const char* text) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Serves an answer's address once, to our own page only: at once when the answer is there,
// else when it comes. Finishing the request makes no JSC value, so it may come at any time;
// one WebKit stopped meanwhile (the page went) takes the answer and drops it.
void serve_reply(Shell* s, WebKitURISchemeRequest* request, const std::string& path) {
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  if (!from || !is_own_page(webkit_web_view_get_uri(from))) {
    refuse_request(request, "Risposta non trovata");
    return;
  }
  g_object_ref(request);
  s->replies.fetch(path, [request](std::unique_ptr<std::string> envelope) {
    if (!envelope) {
      refuse_request(request, "Risposta non trovata");
    } else {
      const gint64 size = static_cast<gint64>(envelope->size());
      GInputStream* stream = owned_stream(envelope.release());
      webkit_uri_scheme_request_finish(request, stream, size, "application/json; charset=utf-8");
      g_object_unref(stream);
    }
    g_object_unref(request);
  });
}

void arm_expiry(Shell* s);

// The envelope in a memfd sealed against any change, as the reply to the extension's
// request; null when no such memfd could be made.
WebKitUserMessage* sealed_envelope(const std::string& envelope) {
  int fd = memfd_create("corvane-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  std::size_t done = 0;
  while (done < envelope.size()) {
    const ssize_t n = write(fd, envelope.data() + done, envelope.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != envelope.size() ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    close(fd);
    return nullptr;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // the list owns the memfd now
  WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(
      hand_over::kBytes, g_variant_new("(th)", static_cast<guint64>(envelope.size()), 0), fds);
  g_object_unref(fds);
  return reply;
}

// The extension asks for an answer's address on behalf of our own page: it is handed over
// as a fetch of it would be, in one memfd. Once the reply has gone the window keeps no copy
// (the page's process holds the memfd until it has read it). An answer the memfd could not
// carry is kept at its address again for the page's fetch.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), hand_over::kTake) != 0) return FALSE;
  auto* s = static_cast<Shell*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* address = nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &address);
  const std::string_view origin = kPageOrigin;
  // Only for the top-level document of our own page, as the bridge's messages.
  if (!is_own_page(webkit_web_view_get_uri(view)) || !address || !std::string_view(address).starts_with(origin) ||
      !std::string_view(address).substr(origin.size()).starts_with(kReplyPath)) {
    webkit_user_message_send_reply(message, webkit_user_message_new(hand_over::kRefused, nullptr));
    return TRUE;
  }
  const std::string path(std::string_view(address).substr(origin.size()));
  g_object_ref(message);
  s->replies.fetch(path, [s, message, path](std::unique_ptr<std::string> envelope) {
    WebKitUserMessage* reply = envelope ? sealed_envelope(*envelope) : nullptr;
    if (envelope && !reply) {
      s->replies.hand_back(path, std::move(envelope), HeldReplies::Clock::now());
      arm_expiry(s);
    }
    envelope.reset();
    webkit_user_message_send_reply(message, reply ? reply : webkit_user_message_new(hand_over::kRefused, nullptr));
    g_object_unref(message);
  });
  return TRUE;
}

// Points WebKit at our web-process extension, when one is found beside the executable, one
// folder up from it (the build tree's tests and benchmarks) or where it is installed. Without
// it the page fetches every held answer.
void use_web_extension(WebKitWebContext* web) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return;
  gchar* here = g_path_get_dirname(exe);
  g_free(exe);
  for (const char* where : {".", "..", CORVANE_WEB_EXTENSIONS_INSTALLED}) {
    gchar* folder = g_build_filename(here, where, hand_over::kFolder, nullptr);
    gchar* file = g_build_filename(folder, hand_over::kFile, nullptr);
    const bool found = g_file_test(file, G_FILE_TEST_IS_REGULAR);
    g_free(file);
    if (found) {
      gchar* canonical = g_canonicalize_filename(folder, nullptr);
      webkit_web_context_set_web_extensions_directory(web, canonical);
      webkit_web_context_set_web_extensions_initialization_user_data(web, g_variant_new_string(kPageOrigin));
      g_free(canonical);
      g_free(folder);
      break;
    }
    g_free(folder);
  }
  g_free(here);
}

// Serves "corvane://app/<file>" from the embedded, compressed table, and the answers
// waiting at an address of their own.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  if (p.starts_with(kReplyPath)) {
    serve_reply(static_cast<Shell*>(data), request, p);
    return;
  }
  if (p == "/") p = "/index.html";
  auto asset = assets::lookup(p);
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Risorsa non trovata: %s", p.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GInputStream* stream = owned_stream(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string ctype = asset->content_type + "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(resp, ctype.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  // The headers object is what the page sees (fetch, response headers); libsoup owns the format.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", ctype.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(bytes->size()).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Only our own scheme may be shown; everything else (other origins, new windows) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (is_own_page(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Drops, once they are due, the answers the page did not fetch.
void arm_expiry(Shell* s) {
  if (s->expiry) return;
  const auto now = HeldReplies::Clock::now();
  const auto next = s->replies.expire(now);
  if (!next) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  s->expiry = g_timeout_add(static_cast<guint>(ms), [](gpointer d) -> gboolean {
    auto* shell = static_cast<Shell*>(d);
    shell->expiry = 0;
    arm_expiry(shell);
    return G_SOURCE_REMOVE;
  }, s);
}

// One message of the page, from its handler to its answer. WebKit lets the messages' JSC
// context (a VM of its own) go after some seconds without messages, and a value made or a
// context dropped after that crashes the process: so the reply is given inside the handler
// only, the answer itself when it is there, else the address it will wait at.
struct Call {
  Shell* shell;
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
  Shell* s = c.shell;
  if (c.reply) {
    if (envelope.size() <= kLongReply) {
      return_in_handler(c, std::move(envelope));
      return;
    }
    const std::string path = s->replies.expect();
    s->replies.answer(path, std::move(envelope), HeldReplies::Clock::now());
    arm_expiry(s);
    return_in_handler(c, fetch_envelope(path));
    return;
  }
  s->replies.answer(c.path, std::move(envelope), HeldReplies::Clock::now());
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

// Hands the message to the command table or the plug-in operations; `answer` gets the
// envelope once, from whichever thread answered.
void route_message(Shell* s, JSCValue* value, const std::function<void(std::string)>& answer) {
  // Only the top-level document of our own page may reach the back end.
  if (!is_own_page(webkit_web_view_get_uri(s->w.view)) || !jsc_value_is_string(value)) {
    answer(envelope_error("Accesso al bridge non permesso"));
    return;
  }
  // Checked once and read where it lies: a command's arguments (a conversation of
  // megabytes) are decoded straight from the message by the command's own readers.
  gchar* raw = jsc_value_to_string(value);
  std::unique_ptr<gchar, decltype(&g_free)> text(raw, g_free);
  auto message = json::CheckedText::check(raw ? std::string_view(raw) : std::string_view(), 3);
  const json::TextValue* op_value = message ? message->member(message->root(), "op") : nullptr;
  if (!op_value || op_value->text.front() != '"') {
    answer(envelope_error("Messaggio del bridge non valido"));
    return;
  }
  const std::string op = message->tree(*op_value)->root.get<std::string>();
  const json::TextValue* args = message->member(message->root(), "args");
  if (op == "invoke") {
    const json::TextValue* cmd = args ? message->member(*args, "cmd") : nullptr;
    if (!cmd || cmd->text.front() != '"') {
      answer(envelope_error("Messaggio del bridge non valido"));
      return;
    }
    const std::string name = message->tree(*cmd)->root.get<std::string>();
    s->table.invoke(name, *message, message->member(*args, "args"),
                    [answer](commands::Answer a) { answer(envelope(std::move(a))); });
    return;
  }
  const std::string args_json = args ? json::dump(message->tree(*args)->root) : std::string("{}");
  run_plugin_operation(s->ctx, s->w, op, args_json, [answer](bool ok, std::string out) {
    answer(ok ? envelope_ok(out) : envelope_error(out));
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell* s = static_cast<Shell*>(data);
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

void set_icon(GtkWindow* win) {
  auto rgba = assets::icon_rgba();
  if (rgba.size() != 32 * 32 * 4) return;
  auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
  GdkPixbuf* pix = gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                            [](guchar* px, gpointer) { g_free(px); }, nullptr);
  gtk_window_set_icon(win, pix);
  g_object_unref(pix);
}

// Whether the machine has a GPU that WebKit's GPU path can draw with (a DRM render node).
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// A second start of the program activates the running one: its window comes to the front.
void present_window(GApplication*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

}  // namespace

SandboxTrial SandboxTrial::start() {
  SandboxTrial t;
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off) {
    t.decided_ = t.ok_ = true;
    return t;
  }
  if (!g_spawn_async(nullptr, const_cast<gchar**>(kTrialArgv), nullptr,
                     static_cast<GSpawnFlags>(kTrialFlags | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &t.pid_,
                     nullptr)) {
    t.decided_ = true;
  }
  return t;
}

bool SandboxTrial::sandbox_can_start() {
  if (!decided_) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped by someone else meanwhile: ask again, in place.
    ok_ = r == pid_ ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : trial_in_place();
    g_spawn_close_pid(pid_);
    decided_ = true;
  }
  return ok_;
}

MainWindow create_main_window(const AppContext& ctx, commands::CommandTable table, GtkApplication* app,
                              SandboxTrial trial, PageFonts fonts) {
  auto* self = new Shell{ctx, std::move(table), {}};

  WebKitWebContext* web = webkit_web_context_get_default();
  if (trial.sandbox_can_start()) {
    webkit_web_context_set_sandbox_enabled(web, TRUE);
  } else {
    std::fputs("corvane: WebKit's sandbox (bubblewrap) cannot start for this user here; the page runs without it\n",
               stderr);
  }
  // Before the first web process starts, which is when the sandbox's paths are fixed.
  for (const std::string& path : fonts.finish()) webkit_web_context_add_path_to_sandbox(web, path.c_str(), TRUE);
  use_web_extension(web);
  webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, self, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), self);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvane", nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, ctx.window.title.c_str());
  gtk_window_set_default_size(win, ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, ctx.window.resizable);
  gtk_window_set_decorated(win, ctx.window.decorations);
  gtk_window_set_role(win, ctx.window.label.c_str());
  set_icon(win);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Without one, that path runs on Mesa's software rasterizer: it compiles its shaders there
  // and holds twice the web process's memory, where painting on the CPU needs neither.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("CORVANE_DEVTOOLS") != nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), self);
  // A page loaded again, or whose process ended, will never fetch what the one before left
  // waiting, nor the answers still to come for it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<Shell*>(data)->replies.page_gone();
                   }), self);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<Shell*>(data)->replies.page_gone();
                   }), self);

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  if (app) {
    gtk_window_set_application(win, app);
    g_signal_connect(app, "activate", G_CALLBACK(present_window), window);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_application_quit), app);
  } else {
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  }

  self->w = MainWindow{window, view};
  std::string url = std::string(kPageOrigin) + "/" + ctx.window.content;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  return self->w;
}

}  // namespace corvane::shell
