#include "shell/sandbox_trial.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::shell {

namespace {

// The page runs in WebKit's bubblewrap sandbox where it can: with the sandbox on and no
// user namespaces (or no bwrap) WebKit stops at its first page, so try bwrap once first.
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off in WebKit anyway.
const gchar* const kTrialArgv[] = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                   "--proc", "/proc", "--dev", "/dev", "true", nullptr};
constexpr auto kTrialFlags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL);

bool trial_in_place() {
  gint status = 0;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(kTrialArgv), nullptr, kTrialFlags, nullptr, nullptr,
                                  nullptr, nullptr, &status, nullptr);
  return spawned && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

SandboxTrial SandboxTrial::start() {
  SandboxTrial t;
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off) {
    t.decided_ = t.ok_ = true;
    return t;
  }
  if (!g_spawn_async(nullptr, const_cast<gchar**>(kTrialArgv), nullptr,
                     static_cast<GSpawnFlags>(kTrialFlags | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &t.pid_,
                     nullptr)) {
    t.decided_ = true;
  }
  return t;
}

bool SandboxTrial::sandbox_can_start() {
  if (!decided_) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped by someone else meanwhile: ask again, in place.
    ok_ = r == pid_ ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : trial_in_place();
    g_spawn_close_pid(pid_);
    decided_ = true;
  }
  return ok_;
}

}  // namespace corvane::shell
