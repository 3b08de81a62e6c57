#pragma once
// What the page's messages, its scheme's requests and its extension's user messages reach:
// made once per window, handed to their signal handlers as their data, and kept for the
// life of the process.
#include <glib.h>

#include "commands/command_table.hpp"
#include "page/held_replies.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

struct WindowState {
  AppContext ctx;
  commands::CommandTable table;
  MainWindow w;
  // Answers waiting at an address of their own for the page to fetch them; main thread only.
  page::HeldReplies replies;
  guint expiry = 0;  // the timer that drops what the page did not fetch
};

}  // namespace corvane::shell
