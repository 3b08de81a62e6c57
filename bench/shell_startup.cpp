// Start-up and memory figures of the window. Modes:
//   --app   the app's own window (embedded, compressed page from our scheme, bridge injected)
//   --bare  a bare WebKit view loading the same three files from disk
// Prints "dcl <CLOCK_MONOTONIC seconds>" when the page fires DOMContentLoaded, then the
// resident memory of this process and of its web processes, and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "main/app_commands.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"

namespace {
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Web processes are children of this process named WebKitWebProcess.
long web_rss_kib() {
  long total = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(st, s);
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = s.substr(s.find('(') + 1, close - s.find('(') - 1);
    std::istringstream rest(s.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == getpid() && comm.find("WebKitWebProces") != std::string::npos) total += rss_kib(pid);
  }
  closedir(d);
  return total;
}

void on_dcl(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("dcl %.6f\n", now());
  std::fflush(stdout);
  // Let the page settle, then take the memory figures.
  g_timeout_add(1500, [](gpointer) -> gboolean {
    std::printf("rss_app_kib %ld\nrss_web_kib %ld\n", rss_kib(getpid()), web_rss_kib());
    std::fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void watch(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_dcl), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  WebKitUserScript* s = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.bench.postMessage(1));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string mode = argc > 1 ? argv[1] : "--app";
  if (mode == "--app") {
    auto w = corvane::shell::create_main_window(corvane::shell::generate_context(),
                                                  corvane::make_command_table(corvane::make_app_state()));
    // The page load already started; the watcher is in place before DOMContentLoaded can fire
    // because the view's first response arrives through the main loop, which has not run yet.
    watch(w.view);
  } else {
    const char* dir = argc > 2 ? argv[2] : "legacy-ui";
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
    GtkWidget* view = webkit_web_view_new();
    watch(WEBKIT_WEB_VIEW(view));
    gtk_container_add(GTK_CONTAINER(win), view);
    gchar* abs = g_canonicalize_filename(dir, nullptr);
    std::string uri = std::string("file://") + abs + "/index.html";
    g_free(abs);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(win);
  }
  gtk_main();
  _exit(0);
}
