// Start-up: the shared state, the command table, the application context (built on a
// thread of its own with an 8 MiB stack and joined at once), then the application (one
// instance per session, one writer per data folder), the window and the main loop until
// the window closes. Every way out (the window closed, a signal, a failed start) goes
// through the one shutdown path.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "local_storage/data_dir_lock.hpp"
#include "local_storage/memory_store.hpp"
#include "main/app_commands.hpp"
#include "main/app_state.hpp"
#include "support/shutdown.hpp"
#include "shell/app_context.hpp"
#include "shell/window.hpp"

using namespace corvane;

namespace {
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  shutdown::finish(101);
}

// A start that must not go on, told on standard error and in a dialog (a start from the
// desktop has no terminal), then the fatal exit.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvane");
  gtk_dialog_run(GTK_DIALOG(dialog));
  shutdown::finish(101);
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
  // Before any thread: it sets the web process's FONTCONFIG_FILE.
  shell::PageFonts page_fonts = shell::PageFonts::start();
  shutdown::handle_signals();
  // It runs while GTK, the state and the session bus are set up.
  shell::SandboxTrial sandbox_trial = shell::SandboxTrial::start();
  gtk_init(&argc, &argv);
  g_set_prgname("corvane");
  g_set_application_name("Corvane");

  AppStatePtr state;
  try {
    state = make_app_state();
  } catch (const std::exception& e) {
    fatal(std::string("Failed to create HTTP client: ") + e.what());
  }
  commands::CommandTable table = make_command_table(state);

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

  // A second start in the same session hands over to the running instance, which raises
  // its window, and leaves before anything of its own is shown or written.
  GtkApplication* app = gtk_application_new(job.ctx.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &err)) {
    fatal(std::string("error while running the application: ") + (err ? err->message : "registration failed"));
  }
  char* run_args[] = {argv[0], nullptr};
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    int status = g_application_run(G_APPLICATION(app), 1, run_args);
    shutdown::finish(status);
  }
  // Without a session bus (or from another session) every start is the first one: the
  // lock on the data folder keeps a second instance from writing there.
  static auto data_lock = local_storage::DataDirLock::acquire();
  if (data_lock.state() == local_storage::DataDirLock::State::Taken) refuse(data_lock.message());

  const commands::CommandTable ordered = table;  // shares the table's ordered worker
  // The stored conversations are read while the window and its page start; the page's first
  // load finds them read, once they are checked against the file.
  ordered.post_ordered(local_storage::warm_memory);
  shell::create_main_window(job.ctx, std::move(table), app, std::move(sandbox_trial), std::move(page_fonts));
  g_application_run(G_APPLICATION(app), 1, run_args);

  // The store commands the page sent finish first, so its last save is not lost. Commands
  // still running on their own threads end with the process; their children too.
  ordered.finish_ordered();
  shutdown::finish(0);
}
