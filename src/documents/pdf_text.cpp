#include "documents/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "documents/file_access.hpp"
#include "documents/text_limit.hpp"
#include "support/child_processes.hpp"
#include "support/unicode.hpp"

extern char** environ;

namespace corvane::documents {

namespace {

// poppler reports syntax problems on stderr; the caller gets its own message instead.
void quiet(const std::string&, void*) {}

}  // namespace

Result<std::string> pdf_pages_text(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });

  auto data = read_whole_file(path);
  if (!data) return fail("Impossibile aprire il PDF: " + data.error().message());
  if (data->size() > static_cast<std::size_t>(INT32_MAX)) return fail("PDF troppo grande");

  // The buffer outlives the document, as poppler requires for raw data.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data->data(), int(data->size())));
  if (!doc) return fail("PDF danneggiato o non valido");
  if (doc->is_locked()) return fail("PDF protetto da password");

  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    // poppler ends a page with its last line break and a form feed; the page's own
    // text is what lies before them.
    if (text.ends_with('\f')) text.remove_suffix(1);
    if (text.ends_with('\n')) text.remove_suffix(1);
    out.append(text);
    out += '\n';
    // Pages may share one content stream: a small file can repeat its text many times.
    if (auto ok = check_document_text(out.size()); !ok) return fail(ok.error());
  }
  return out;
}

Result<std::string> run_pdftotext(const std::string& path) {
  const auto failed = [] { return fail("pdftotext non riuscito"); };
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return failed();
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return failed();
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that closing the app can end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::string prog = "pdftotext";
  std::vector<std::string> args = {prog, "-layout", "-nopgbrk", path, "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return failed();
  }
  children::add_group(pid);

  // Both pipes are drained: a child writing much to stderr must not block on it.
  std::string out;
  bool too_large = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[1 << 16];
  while (open_fds > 0 && !too_large) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n > 0) {
        if (f.fd != out_pipe[0]) continue;
        if (std::size_t(n) > kMaxDocumentText - out.size()) {
          too_large = true;
          break;
        }
        out.append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(f.fd);
        f.fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (too_large) kill(-pid, SIGKILL);

  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  children::remove_group(pid);
  if (too_large) return fail(document_too_large());
  if (w != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed();
  std::string text = unicode::to_valid_utf8(out);
  if (auto ok = check_document_text(text.size()); !ok) return fail(ok.error());  // replacements are longer
  return text;
}

}  // namespace corvane::documents
