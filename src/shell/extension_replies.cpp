#include "shell/extension_replies.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "shell/hand_over.hpp"
#include "shell/navigation.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window_state.hpp"

namespace corvane::shell {

namespace {

// The envelope in a memfd sealed against any change, as the reply to the extension's
// request; null when no such memfd could be made.
WebKitUserMessage* sealed_envelope(const std::string& envelope) {
  int fd = memfd_create("corvane-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  std::size_t done = 0;
  while (done < envelope.size()) {
    const ssize_t n = write(fd, envelope.data() + done, envelope.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != envelope.size() ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    close(fd);
    return nullptr;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // the list owns the memfd now
  WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(
      hand_over::kBytes, g_variant_new("(th)", static_cast<guint64>(envelope.size()), 0), fds);
  g_object_unref(fds);
  return reply;
}

}  // namespace

// The extension asks for an answer's address on behalf of our own page: it is handed over
// as a fetch of it would be, in one memfd. Once the reply has gone the window keeps no copy
// (the page's process holds the memfd until it has read it). An answer the memfd could not
// carry is kept at its address again for the page's fetch.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), hand_over::kTake) != 0) return FALSE;
  auto* s = static_cast<WindowState*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* address = nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &address);
  const std::string_view origin = kPageOrigin;
  // Only for the top-level document of our own page, as the bridge's messages.
  if (!is_own_page(webkit_web_view_get_uri(view)) || !address || !std::string_view(address).starts_with(origin) ||
      !std::string_view(address).substr(origin.size()).starts_with(page::kReplyPath)) {
    webkit_user_message_send_reply(message, webkit_user_message_new(hand_over::kRefused, nullptr));
    return TRUE;
  }
  const std::string path(std::string_view(address).substr(origin.size()));
  g_object_ref(message);
  s->replies.fetch(path, [s, message, path](std::unique_ptr<std::string> envelope) {
    WebKitUserMessage* reply = envelope ? sealed_envelope(*envelope) : nullptr;
    if (envelope && !reply) {
      s->replies.hand_back(path, std::move(envelope), page::HeldReplies::Clock::now());
      arm_expiry(s);
    }
    envelope.reset();
    webkit_user_message_send_reply(message, reply ? reply : webkit_user_message_new(hand_over::kRefused, nullptr));
    g_object_unref(message);
  });
  return TRUE;
}

// Looks for the extension beside the executable, one folder up from it (the build tree's
// tests and benchmarks) or where it is installed.
void use_web_extension(WebKitWebContext* web) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return;
  gchar* here = g_path_get_dirname(exe);
  g_free(exe);
  for (const char* where : {".", "..", CORVANE_WEB_EXTENSIONS_INSTALLED}) {
    gchar* folder = g_build_filename(here, where, hand_over::kFolder, nullptr);
    gchar* file = g_build_filename(folder, hand_over::kFile, nullptr);
    const bool found = g_file_test(file, G_FILE_TEST_IS_REGULAR);
    g_free(file);
    if (found) {
      gchar* canonical = g_canonicalize_filename(folder, nullptr);
      webkit_web_context_set_web_extensions_directory(web, canonical);
      webkit_web_context_set_web_extensions_initialization_user_data(web, g_variant_new_string(kPageOrigin));
      g_free(canonical);
      g_free(folder);
      break;
    }
    g_free(folder);
  }
  g_free(here);
}

}  // namespace corvane::shell
