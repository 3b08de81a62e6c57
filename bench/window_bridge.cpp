// A resident window for the benchmarks that measure what the page meets: the shell's own
// window with the app's command table and page, driven by bench/window.py. One line on
// standard input, one line of answer on standard output:
//   js BODY   runs BODY as an async function in the page; answers its result as JSON
//   load      times local_storage::load_memory() in this process; answers "MS COUNT"
// It writes "ready" once the page has loaded. The caller provides the display, the network
// namespace and the data folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../tests/shell/webview_driver.hpp"
#include "local_storage/memory_store.hpp"
#include "main/app_commands.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"

using namespace corvane;

namespace {

shell::MainWindow g_win;

void answer(std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void handle(const std::string& line) {
  if (line.rfind("js ", 0) == 0) {
    corvane::testing::run_js(g_win.view, line.substr(3), [](std::string r) { answer(std::move(r)); });
  } else if (line == "load") {
    auto t0 = std::chrono::steady_clock::now();
    auto m = local_storage::load_memory();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    answer(m ? std::to_string(ms) + " " + std::to_string(m->conversations.size()) : "failed " + m.error().message());
  } else {
    answer("unknown request");
  }
}

gboolean on_input(GIOChannel* ch, GIOCondition cond, gpointer) {
  if (cond & G_IO_IN) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus st = g_io_channel_read_line(ch, &text, &length, nullptr, nullptr);
    if (st == G_IO_STATUS_NORMAL && text) {
      std::string line(text, length);
      g_free(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      handle(line);
      return G_SOURCE_CONTINUE;
    }
    g_free(text);
    if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  }
  gtk_main_quit();  // the driver closed our input
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_win = shell::create_main_window(shell::generate_context(), make_command_table(make_app_state()));
  g_signal_connect(g_win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static bool told = false;
                     if (e == WEBKIT_LOAD_FINISHED && !told) {
                       told = true;
                       answer("ready");
                     }
                   }),
                   nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(in, nullptr, nullptr);  // lines may be megabytes of JSON
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  return 0;
}
