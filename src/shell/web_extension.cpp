// Our web-process extension (loaded by WebKit into the page's process; see hand_over.hpp):
// it gives our own page's top document one function that takes an answer held at an address
// in one piece, where a fetch of it reads 8 KB at a time. It reaches nothing but the window,
// and only for our own page.
#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/hand_over.hpp"

namespace {

namespace ho = corvane::shell::hand_over;

WebKitWebExtension* g_extension = nullptr;
// "corvane://app/", as the window gave it.
std::string g_page_prefix;

bool own_page(const char* uri) { return uri && std::string_view(uri).starts_with(g_page_prefix); }

// Each document of the page is a generation of its own: what one asked for is not given to
// the next.
constexpr const char* kGeneration = "corvane-generation";
guint generation(WebKitWebPage* page) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), kGeneration)); }

struct Taking {
  WebKitWebPage* page;
  guint generation;
  JSCValue* resolve;
  JSCValue* reject;
  ~Taking() {
    g_object_unref(resolve);
    g_object_unref(reject);
    g_object_unref(page);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The envelope's bytes of a reply, as a Uint8Array of the page; null when the reply holds no
// sealed memfd of the size it says.
JSCValue* envelope_of(JSCContext* context, WebKitUserMessage* reply) {
  if (g_strcmp0(webkit_user_message_get_name(reply), ho::kBytes) != 0) return nullptr;
  GVariant* params = webkit_user_message_get_parameters(reply);
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (!params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE("(th)"))) return nullptr;
  guint64 size = 0;
  gint32 index = 0;
  g_variant_get(params, "(th)", &size, &index);
  Fd memfd{g_unix_fd_list_get(fds, index, nullptr)};
  if (memfd.fd < 0) return nullptr;
  constexpr int kSealed = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
  struct stat st {};
  if ((fcntl(memfd.fd, F_GET_SEALS) & kSealed) != kSealed || fstat(memfd.fd, &st) != 0 ||
      static_cast<guint64>(st.st_size) != size || size == 0) {
    return nullptr;
  }
  // Read into the page's own buffer at once, so the memfd goes as soon as this returns.
  JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  auto* data = static_cast<char*>(jsc_value_typed_array_get_data(bytes, &length));
  gsize done = 0;
  while (data && length == size && done < size) {
    const ssize_t n = pread(memfd.fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<gsize>(n);
  }
  if (done != size) {
    g_object_unref(bytes);
    return nullptr;
  }
  return bytes;
}

void settle(Taking& t, WebKitUserMessage* reply) {
  JSCContext* context = jsc_value_get_context(t.resolve);
  JSCValue* value = reply ? envelope_of(context, reply) : nullptr;
  JSCValue* out = value ? jsc_value_function_call(t.resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                        : jsc_value_function_call(t.reject, G_TYPE_NONE);
  if (out) g_object_unref(out);
  if (value) g_object_unref(value);
}

void on_reply(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Taking> t(static_cast<Taking*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(t->page, result, nullptr);
  // A document that has gone gets nothing; its answer is dropped here with the reply.
  if (generation(t->page) == t->generation) settle(*t, reply);
  if (reply) g_object_unref(reply);
}

struct Asked {
  WebKitWebPage* page;
  const char* address;
};

void ask_window(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  auto* t = new Taking{WEBKIT_WEB_PAGE(g_object_ref(asked->page)), generation(asked->page),
                       JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitUserMessage* message = webkit_user_message_new(ho::kTake, g_variant_new("(s)", asked->address));
  webkit_web_page_send_message_to_view(asked->page, message, nullptr, on_reply, t);
}

// The page's function: the address it was given -> a promise of the envelope's bytes. It
// names its page by id, so a function that outlives its page finds none.
JSCValue* take(char* address, gpointer page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(page_id));
  JSCContext* context = jsc_context_get_current();
  if (!page || !own_page(webkit_web_page_get_uri(page)) || !address) {
    return jsc_value_new_promise(context, [](JSCValue*, JSCValue* reject, gpointer) {
      JSCValue* out = jsc_value_function_call(reject, G_TYPE_NONE);
      if (out) g_object_unref(out);
    }, nullptr);
  }
  Asked asked{page, address};
  return jsc_value_new_promise(context, ask_window, &asked);
}

// Our own page's top document gets the function before any of its scripts runs; no other
// frame or document gets anything.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data(G_OBJECT(page), kGeneration, GUINT_TO_POINTER(generation(page) + 1));
  if (!own_page(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(context, nullptr, G_CALLBACK(take),
                                        GUINT_TO_POINTER(static_cast<guint>(webkit_web_page_get_id(page))), nullptr,
                                        JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, ho::kPageGlobal, fn);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  auto* origin = const_cast<GVariant*>(data);
  if (!origin || !g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) return;
  g_extension = extension;
  g_page_prefix = std::string(g_variant_get_string(origin, nullptr)) + "/";
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
