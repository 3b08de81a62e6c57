#pragma once
// The desktop web-view shell: the one GTK window with its WebKit view, the page served
// from our own URI scheme, and the bridge through which the page reaches the commands
// and the plug-in operations (dialogs, opener, shell open, window queries).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "commands/command_table.hpp"
#include "shell/app_context.hpp"
#include "shell/page_fonts.hpp"

namespace corvane::shell {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A trial run of WebKit's sandbox (bwrap), started in the background so that start-up
// does not wait for it; create_main_window reads its answer just before the web view is made.
class SandboxTrial {
 public:
  static SandboxTrial start();
  // One owner waits for the trial: a moved-from trial has no child of its own.
  SandboxTrial(SandboxTrial&& o) noexcept : decided_(o.decided_), ok_(o.ok_), pid_(o.pid_) { o.decided_ = true; }
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;
  // Waits for the trial once; later calls give the same answer.
  bool sandbox_can_start();

 private:
  SandboxTrial() = default;
  bool decided_ = false;
  bool ok_ = false;
  GPid pid_ = 0;
};

// Registers the scheme, injects the bridge, creates and shows the window and loads the
// page, whose calls go to `table` (kept for the life of the process). Closing the window
// quits the GTK main loop, or ends the run of `app` when one is given; an activation of
// `app` (a second start of the program) raises the window. The web process reads the
// fontconfig configuration `fonts` wrote (none: the one fontconfig reads without us).
MainWindow create_main_window(const AppContext& ctx, commands::CommandTable table, GtkApplication* app = nullptr,
                              SandboxTrial trial = SandboxTrial::start(), PageFonts fonts = PageFonts::none());

// Runs a plug-in operation for the page; `reply` gets the JSON answer or an error text.
// Exposed for tests of the permission checks.
void run_plugin_operation(const AppContext& ctx, MainWindow& w, const std::string& op, const std::string& args_json,
                          std::function<void(bool ok, std::string json_or_error)> reply);

}  // namespace corvane::shell
