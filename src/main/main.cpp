// Start-up: the shared state, the command table, the application context (built on a
// thread of its own with an 8 MiB stack and joined at once), then the window and the
// GTK main loop until the window closes.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "main/app_state.hpp"
#include "main/command_table.hpp"
#include "support/child_processes.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"

using namespace corvane;

namespace {
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

struct ContextJob {
  shell::AppContext ctx;
  bool ok = false;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->ctx = shell::generate_context();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_set_prgname("corvane");
  g_set_application_name("Corvane");

  AppStatePtr state;
  try {
    state = make_app_state();
  } catch (const std::exception& e) {
    fatal(std::string("Failed to create HTTP client: ") + e.what());
  }
  (void)command_table();

  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);
  if (!job.ok) fatal("the generated application context failed during creation");

  shell::create_main_window(job.ctx, state);
  gtk_main();

  // Commands still running on their own threads end with the process; their children too.
  children::kill_all();
  std::fflush(stdout);
  _exit(0);
}
