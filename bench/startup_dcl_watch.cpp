// A GTK module for bench/startup.py: loaded through GTK_MODULES into the real app and into
// the bare view alike, it writes to the descriptor in CORVANE_BENCH_DCL_FD, as
// "<mark> <CLOCK_MONOTONIC seconds>" lines: "gtk" when GTK loads it (the libraries are in and
// the display is open), "page" when the first web view starts loading its page, and "dcl"
// at the first DOMContentLoaded of any web view in the process, the last line. So both sides
// are timed the same way, and the app carries no benchmark code of its own.
// With CORVANE_BENCH_HISTORY set, "dcl" is followed by "history" once the page's history list
// holds its first item (the stored conversations drawn), which is then the last line.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_fd = -1;

void mark(const char* name) {
  if (g_fd < 0) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  dprintf(g_fd, "%s %.6f\n", name, static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

bool g_history = false;

void finish() {
  close(g_fd);
  g_fd = -1;
}

void on_dcl(WebKitUserContentManager*, gpointer, gpointer) {
  if (g_fd < 0) return;
  mark("dcl");
  if (!g_history) finish();
}

void on_history(WebKitUserContentManager*, gpointer, gpointer) {
  if (g_fd < 0) return;
  mark("history");
  finish();
}

// A load has started but its document does not exist yet: a script added now runs at the
// start of that document, before the page's own listeners.
gboolean on_load_changed(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2 || g_value_get_enum(&params[1]) != WEBKIT_LOAD_STARTED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  if (g_object_get_data(G_OBJECT(ucm), "bench-dcl")) return TRUE;
  mark("page");
  g_object_set_data(G_OBJECT(ucm), "bench-dcl", GINT_TO_POINTER(1));
  g_signal_connect(ucm, "script-message-received::benchDcl", G_CALLBACK(on_dcl), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "benchDcl");
  WebKitUserScript* s = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.benchDcl.postMessage(1));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
  if (g_history) {
    g_signal_connect(ucm, "script-message-received::benchHistory", G_CALLBACK(on_history), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "benchHistory");
    WebKitUserScript* h = webkit_user_script_new(
        "new MutationObserver((_, o) => { if (document.querySelector('#history-list .history-item')) {"
        " o.disconnect(); window.webkit.messageHandlers.benchHistory.postMessage(1); } })"
        ".observe(document, { childList: true, subtree: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, h);
    webkit_user_script_unref(h);
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* fd = std::getenv("CORVANE_BENCH_DCL_FD");
  if (!fd) return;
  g_fd = std::atoi(fd);
  g_history = std::getenv("CORVANE_BENCH_HISTORY") != nullptr;
  mark("gtk");
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
}
