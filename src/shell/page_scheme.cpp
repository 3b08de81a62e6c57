#include "shell/page_scheme.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "page/assets.hpp"
#include "shell/navigation.hpp"

namespace corvane::shell {

namespace {

// A stream over bytes it owns: they go when WebKit has read them.
GInputStream* owned_stream(std::string* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream), "corvane-bytes", bytes, [](gpointer b) { delete static_cast<std::string*>(b); });
  return stream;
}

void refuse_request(WebKitURISchemeRequest* request, const char* text) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Serves an answer's address once, to our own page only: at once when the answer is there,
// else when it comes. Finishing the request makes no JSC value, so it may come at any time;
// one WebKit stopped meanwhile (the page went) takes the answer and drops it.
void serve_reply(WindowState* s, WebKitURISchemeRequest* request, const std::string& path) {
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  if (!from || !is_own_page(webkit_web_view_get_uri(from))) {
    refuse_request(request, "Risposta non trovata");
    return;
  }
  g_object_ref(request);
  s->replies.fetch(path, [request](std::unique_ptr<std::string> envelope) {
    if (!envelope) {
      refuse_request(request, "Risposta non trovata");
    } else {
      const gint64 size = static_cast<gint64>(envelope->size());
      GInputStream* stream = owned_stream(envelope.release());
      webkit_uri_scheme_request_finish(request, stream, size, "application/json; charset=utf-8");
      g_object_unref(stream);
    }
    g_object_unref(request);
  });
}

}  // namespace

// Serves "corvane://app/<file>" from the embedded, compressed table, and the answers
// waiting at an address of their own.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  if (p.starts_with(page::kReplyPath)) {
    serve_reply(static_cast<WindowState*>(data), request, p);
    return;
  }
  if (p == "/") p = "/index.html";
  auto asset = assets::lookup(p);
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Risorsa non trovata: %s", p.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GInputStream* stream = owned_stream(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string ctype = asset->content_type + "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(resp, ctype.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  // The headers object is what the page sees (fetch, response headers); libsoup owns the format.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", ctype.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(bytes->size()).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

void arm_expiry(WindowState* s) {
  if (s->expiry) return;
  const auto now = page::HeldReplies::Clock::now();
  const auto next = s->replies.expire(now);
  if (!next) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  s->expiry = g_timeout_add(static_cast<guint>(ms), [](gpointer d) -> gboolean {
    auto* state = static_cast<WindowState*>(d);
    state->expiry = 0;
    arm_expiry(state);
    return G_SOURCE_REMOVE;
  }, s);
}

}  // namespace corvane::shell
