// The real page in the app's engine for the page benchmarks (bench/webkit_page.js drives
// it): the shell's own window, scheme, bridge and command table, as the app opens them.
// Once the page's start-up is over (its server scan has been shown and has ended) it
// writes "ready" and then reads one request per line on
// standard input: a JSON text holding the body of an async function to run in the page.
// Each answer is one line: the JSON text of what the body returned, or "thrown: ..." /
// "JS error: ...". End of input closes the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "main/app_commands.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"
#include "support/json.hpp"

using namespace corvane;

namespace {

shell::MainWindow g_win;
std::string g_input;
std::deque<std::string> g_requests;
bool g_busy = false;
bool g_eof = false;

void run_next();
void call(const std::string& body, void (*done)(std::string));

void answer(std::string text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  g_busy = false;
  run_next();
}

void run_next() {
  if (g_busy) return;
  if (g_requests.empty()) {
    if (g_eof) gtk_main_quit();
    return;
  }
  std::string line = std::move(g_requests.front());
  g_requests.pop_front();
  auto doc = json::parse(line);
  if (!doc || !doc->root.is_string()) {
    g_busy = true;
    answer("JS error: the request is not a JSON text");
    return;
  }
  g_busy = true;
  call(doc->root.get<std::string>(), answer);
}

void call(const std::string& body, void (*done)(std::string)) {
  std::string wrapped = "return (async () => { try { return JSON.stringify(await (async () => {" + body +
                        "\n})()); } catch (e) { return 'thrown: ' + (e && e.stack ? e.stack : String(e)); } })();";
  webkit_web_view_call_async_javascript_function(
      g_win.view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        std::string out;
        if (!v) {
          out = std::string("JS error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          gchar* s = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_string(v);
          out = s ? s : "null";
          g_free(s);
          g_object_unref(v);
        }
        reinterpret_cast<void (*)(std::string)>(data)(out);
      },
      reinterpret_cast<gpointer>(done));
}

gboolean on_input(GIOChannel* ch, GIOCondition, gpointer) {
  char buf[65536];
  gsize n = 0;
  GIOStatus st = g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr);
  g_input.append(buf, n);
  for (std::size_t nl; (nl = g_input.find('\n')) != std::string::npos;) {
    g_requests.push_back(g_input.substr(0, nl));
    g_input.erase(0, nl + 1);
  }
  if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) g_eof = true;
  run_next();
  return !g_eof;
}

// Added before the document exists: it sees the scanning indicator appear and go again.
constexpr char kStartupWatch[] = R"(
window.__benchStartup = new Promise((resolve) => {
  let shown = false;
  new MutationObserver((records, observer) => {
    const el = document.getElementById('scanning-indicator');
    if (!el) return;
    if (!el.classList.contains('hidden')) shown = true;
    else if (shown) { observer.disconnect(); resolve(); }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
});)";

void on_started(std::string result) {
  if (result != "null") {
    std::fprintf(stderr, "page start-up: %s\n", result.c_str());
    gtk_main_quit();
    return;
  }
  std::puts("ready");
  std::fflush(stdout);
  GIOChannel* ch = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(ch, nullptr, nullptr);
  g_io_channel_set_buffered(ch, FALSE);
  g_io_add_watch(ch, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_io_channel_unref(ch);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer) {
  static bool started = false;
  if (e != WEBKIT_LOAD_FINISHED || started) return;
  started = true;
  call("await window.__benchStartup;", on_started);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto ctx = shell::generate_context();
  g_win = shell::create_main_window(ctx, make_command_table(make_app_state()));
  WebKitUserScript* watch = webkit_user_script_new(kStartupWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(g_win.view), watch);
  webkit_user_script_unref(watch);
  g_signal_connect(g_win.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_main();
  return 0;
}
