// Takes screenshots of the real page in the shell's window (under Xvfb): the setup screen
// after start-up, the chat after one answer with a code block, a list and an open
// reasoning block, and the same chat at the window's minimum size, whose layout it checks.
// Writes OUTDIR/setup.png, chat.png and chat-600x500.png and fails when a screenshot is
// missing or blank; with --without-page-fonts the web process reads the fontconfig
// configuration fontconfig reads without the app's. Run inside a network namespace with a
// fake model server on 127.0.0.1:11434 (tests/shell/test_page_screenshots.py does this).
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/app_commands.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"
#include "webview_driver.hpp"

using namespace corvane;

namespace {

using corvane::testing::later;

shell::MainWindow g_win;
void run_js(const std::string& body, std::function<void(std::string)> done) {
  corvane::testing::run_js(g_win.view, body, std::move(done));
}
std::string g_outdir;
int g_failures = 0;

void report_failure(const std::string& what) {
  ++g_failures;
  std::printf("FAIL %s\n", what.c_str());
  std::fflush(stdout);
}

// Polls a JS condition every 200 ms until it gives "true" or `tries` run out.
void wait_for(const std::string& condition, int tries, std::function<void(bool)> done) {
  run_js("return " + condition + ";", [=](std::string r) {
    if (r == "true") {
      done(true);
    } else if (tries <= 0) {
      done(false);
    } else {
      later(200, [=] { wait_for(condition, tries - 1, done); });
    }
  });
}

// No CSS transition of the page is still running (they last 0.2 s).
const std::string NO_TRANSITIONS = "!document.getAnimations().some((a) => a instanceof CSSTransition)";

// A blank shot has (almost) one colour; a real page has text, borders and emoji.
int distinct_colours(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::set<uint32_t> colours;
  for (int y = 0; y < h; y += 2) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; x += 2) {
      colours.insert(row[x] & 0xffffff);
      if (colours.size() > 1000) return 1000;
    }
  }
  return static_cast<int>(colours.size());
}

void snapshot(const std::string& name, std::function<void()> done) {
  auto* cb = new std::pair<std::string, std::function<void()>>(name, std::move(done));
  webkit_web_view_get_snapshot(
      g_win.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::pair<std::string, std::function<void()>>> p(
            static_cast<std::pair<std::string, std::function<void()>>*>(data));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!s) {
          report_failure("snapshot " + p->first + ": " + (err ? err->message : "?"));
          if (err) g_error_free(err);
        } else {
          const std::string path = g_outdir + "/" + p->first + ".png";
          if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) report_failure("cannot write " + path);
          const int colours = distinct_colours(s);
          std::printf("%s: %dx%d, %d colours -> %s\n", p->first.c_str(), cairo_image_surface_get_width(s),
                      cairo_image_surface_get_height(s), colours, path.c_str());
          if (colours < 20) report_failure(p->first + " looks blank");
          cairo_surface_destroy(s);
        }
        p->second();
      },
      cb);
}

void finish() {
  std::printf("%s\n", g_failures == 0 ? "screenshots ok" : "screenshots failed");
  gtk_main_quit();
}

// At the window's minimum size the message box and the send button stay whole inside the
// window and the conversation keeps at least 150 px.
void at_minimum_size() {
  gtk_window_resize(GTK_WINDOW(g_win.window), 600, 500);
  wait_for("innerWidth === 600 && innerHeight === 500", 100, [](bool ok) {
    if (!ok) report_failure("the page never reached 600 x 500");
    // The buttons' 0.2 s transitions run after the narrow rules apply.
    wait_for(NO_TRANSITIONS, 100, [](bool) { run_js("const r = (s) => document.querySelector(s).getBoundingClientRect();"
           "const whole = (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;"
           "const problems = [];"
           "if (!whole(r('#message-input'))) problems.push('message box cut');"
           "if (!whole(r('#send-btn'))) problems.push('send button cut');"
           "if (r('#messages').height < 150) problems.push('conversation ' + r('#messages').height + ' px');"
           "if (document.documentElement.scrollHeight > innerHeight) problems.push('the page scrolls');"
           "return problems;",
           [](const std::string& r) {
             const bool whole = r == "[]";
             std::printf("layout at 600 x 500: %s\n", whole ? "ok" : r.c_str());
             if (!whole) report_failure("layout at 600 x 500: " + r);
             snapshot("chat-600x500", finish);
           }); });
  });
}

void run() {
  // Start-up ends with the server scan; the fake server on the loopback is listed.
  wait_for("document.getElementById('scanning-indicator').classList.contains('hidden') && "
           "document.querySelectorAll('.server-option').length > 0",
           150, [](bool ok) {
             if (!ok) report_failure("the setup screen never listed the fake server");
             snapshot("setup", [] {
               // Agent mode off: the answer needs nothing but the model server.
               run_js("document.getElementById('server-url').value = 'http://127.0.0.1:11434'; await connect();"
                      "elements.agentModeToggle.click();"
                      "elements.messageInput.value = 'Mostrami un esempio'; await sendMessage();"
                      "const s = document.querySelector('.think-block summary'); if (s) s.click();"
                      "return document.querySelectorAll('.message.assistant pre, .message.assistant li').length;",
                      [](std::string r) {
                        std::printf("chat rendered: %s\n", r.c_str());
                        if (r.rfind("thrown", 0) == 0 || r.rfind("JS error", 0) == 0 || r == "0") report_failure("chat: " + r);
                        wait_for(NO_TRANSITIONS, 100, [](bool) { snapshot("chat", at_minimum_size); });
                      });
             });
           });
}

}  // namespace

int main(int argc, char** argv) {
  const bool page_fonts = !(argc > 2 && std::string(argv[2]) == "--without-page-fonts");
  // As the app's main does, before any thread.
  shell::PageFonts fonts = page_fonts ? shell::PageFonts::start() : shell::PageFonts::none();
  gtk_init(&argc, &argv);
  g_outdir = argc > 1 ? argv[1] : ".";
  auto ctx = shell::generate_context();
  g_win = shell::create_main_window(ctx, make_command_table(make_app_state()), nullptr, shell::SandboxTrial::start(),
                                    std::move(fonts));
  g_signal_connect(g_win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static bool started = false;
                     if (e == WEBKIT_LOAD_FINISHED && !started) {
                       started = true;
                       run();
                     }
                   }),
                   nullptr);
  g_timeout_add_seconds(120, [](gpointer) -> gboolean {
    report_failure("timed out");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return g_failures == 0 ? 0 : 1;
}
