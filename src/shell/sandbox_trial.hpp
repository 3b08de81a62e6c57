#pragma once
// A trial run of WebKit's sandbox (bwrap), started in the background so that start-up
// does not wait for it; create_main_window reads its answer just before the web view is made.
#include <glib.h>

namespace corvane::shell {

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

}  // namespace corvane::shell
