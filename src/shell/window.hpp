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

namespace corvane::shell {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Starts the trial run of WebKit's sandbox (bwrap) in the background, so that start-up
// does not wait for it; create_main_window reads its answer, and starts it itself when this
// was not called.
void start_sandbox_trial();

// Registers the scheme, injects the bridge, creates and shows the window and loads the
// page, whose calls go to `table` (kept for the life of the process). Closing the window
// quits the GTK main loop, or ends the run of `app` when one is given; an activation of
// `app` (a second start of the program) raises the window.
MainWindow create_main_window(const AppContext& ctx, commands::CommandTable table, GtkApplication* app = nullptr);

// Runs a plug-in operation for the page; `reply` gets the JSON answer or an error text.
// Exposed for tests of the permission checks.
void run_plugin_operation(const AppContext& ctx, MainWindow& w, const std::string& op, const std::string& args_json,
                          std::function<void(bool ok, std::string json_or_error)> reply);

}  // namespace corvane::shell
