#pragma once
// The one way out of the app and of the command host: whether the window closed, input
// ended, a signal came or start-up failed, what the process leaves on the machine
// (children's process groups, private files) is cleared before it ends.
#include <functional>

namespace corvane::shutdown {

// A step run once on the way out (removing a private folder, say). Steps must not wait
// on anything that a running command may hold for long.
void at_exit(std::function<void()> step);

// SIGTERM, SIGINT and SIGHUP end the process through the same way out (standard output
// is not flushed then), and then with that signal, as if it had not been caught.
// Children get back the default handling.
void handle_signals();

// Kills the children's process groups, runs the steps, flushes standard output and ends
// the process with `status` without running static destructors (commands still running
// on their own threads end with it). Called from any thread; a second caller waits for
// the first to end the process.
[[noreturn]] void finish(int status);

}  // namespace corvane::shutdown
