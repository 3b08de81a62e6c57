#pragma once
// The desktop web-view shell: the one GTK window with its WebKit view, the page served
// from our own URI scheme, and the bridge through which the page reaches the commands
// and the plug-in operations (dialogs, opener, shell open, window queries). Each concern is
// a file of its own (sandbox_trial, page_scheme, navigation, bridge, extension_replies);
// create_main_window sets the window up and connects their handlers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "commands/command_table.hpp"
#include "shell/app_context.hpp"
#include "shell/page_fonts.hpp"
#include "shell/sandbox_trial.hpp"

namespace corvane::shell {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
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
