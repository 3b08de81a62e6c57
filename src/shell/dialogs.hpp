#pragma once
// Native dialogs for the page: message, yes/no, file open and save. All are non-blocking:
// the answer arrives through `reply` when the user closes the dialog.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "support/json.hpp"

namespace corvane::shell {

using Reply = std::function<void(bool ok, std::string json_or_error)>;

// kind: "message", "ask", "confirm", "open", "save".
void run_dialog(GtkWindow* parent, const std::string& kind, const json::Json& args, Reply reply);
// Shows each path's folder in the desktop's file manager.
void reveal_items(GtkWindow* parent, const json::Json& paths, Reply reply);

}  // namespace corvane::shell
