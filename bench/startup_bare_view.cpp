// The floor bench/startup.py holds the app against: a bare GTK 3 window of the app's size
// with one WebKit view, in WebKit's sandbox as the app's page runs, that loads a small page
// from a custom scheme, and nothing more. With --cpu-painting it paints on the CPU, as the
// app does on a machine without a GPU render node.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] =
    "<!DOCTYPE html><html lang=\"it\"><head><meta charset=\"utf-8\"><title>Pagina</title></head>"
    "<body><p>Una pagina di prova.</p></body></html>";

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, s, sizeof kPage - 1, "text/html");
  g_object_unref(s);
}

}  // namespace

int main(int argc, char** argv) {
  const bool cpu_painting = argc > 1 && g_str_equal(argv[1], "--cpu-painting");
  gtk_init(&argc, &argv);
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_register_uri_scheme(web, "bare", on_request, nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  if (cpu_painting) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
