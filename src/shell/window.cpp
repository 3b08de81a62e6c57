/*
 * Builds the program's one window. It enables WebKit's sandbox only if the trial says it can
 * start, and opens the font paths to the sandbox before any web process exists. It then loads the
 * web extension and registers our scheme as secure, with a WindowState as the scheme handler's
 * data. Next it installs the "corvane" reply-capable message handler and the bridge script, shapes
 * the GTK window from the context, creates the view, and connects its policy, message and
 * page-reset handlers. The state is allocated once and never freed here, so every handler's data
 * stays valid; the page is loaded last, after the state holds the window and view.
 */
#include "shell/window.hpp"

#include <cstdio>
#include <string>

#include "page/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/extension_replies.hpp"
#include "shell/navigation.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window_state.hpp"

namespace corvane::shell {

namespace {

// Only a 32x32 RGBA icon (4096 bytes) is used; any other size leaves the default. The bytes are
// copied because the pixbuf keeps the buffer and frees it with g_free through its destroy
// callback. The window keeps its own reference to the pixbuf, so ours is dropped.
void set_icon(GtkWindow* win) {
  auto rgba = assets::icon_rgba();
  if (rgba.size() != 32 * 32 * 4) return;
  auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
  GdkPixbuf* pix = gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                            [](guchar* px, gpointer) { g_free(px); }, nullptr);
  gtk_window_set_icon(win, pix);
  g_object_unref(pix);
}

// Whether the machine has a GPU that WebKit's GPU path can draw with (a DRM render node).
bool has_render_node() {
  // A missing /dev/dri directory counts as no render node.
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// A second start of the program activates the running one: its window comes to the front.
void present_window(GApplication*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

}  // namespace

MainWindow create_main_window(const AppContext& ctx, commands::CommandTable table, GtkApplication* app,
                              SandboxTrial trial, PageFonts fonts) {
  // Allocated once and never deleted, because the scheme, message and view handlers all use it as
  // their data for the life of the process.
  auto* self = new WindowState{ctx, std::move(table), {}};

  WebKitWebContext* web = webkit_web_context_get_default();
  // This is where start-up waits for the background bwrap trial, if it has not finished yet.
  if (trial.sandbox_can_start()) {
    webkit_web_context_set_sandbox_enabled(web, TRUE);
  } else {
    std::fputs("corvane: WebKit's sandbox (bubblewrap) cannot start for this user here; the page runs without it\n",
               stderr);
  }
  // Before the first web process starts, which is when the sandbox's paths are fixed.
  for (const std::string& path : fonts.finish()) webkit_web_context_add_path_to_sandbox(web, path.c_str(), TRUE);
  use_web_extension(web);
  // The null destroy notify leaves the state alive after the context drops the handler.
  webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, self, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The "corvane" detail matches the handler name registered on the next line; the message handler
  // gets the window state.
  g_signal_connect(ucm, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), self);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvane", nullptr);
  // Injected only into the top frame, at document start, so the bridge exists before any of the
  // page's scripts runs.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, ctx.window.title.c_str());
  gtk_window_set_default_size(win, ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  // Only the minimum size is constrained; no maximum hint is set.
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, ctx.window.resizable);
  gtk_window_set_decorated(win, ctx.window.decorations);
  gtk_window_set_role(win, ctx.window.label.c_str());
  set_icon(win);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Without one, that path runs on Mesa's software rasterizer: it compiles its shaders there
  // and holds twice the web process's memory, where painting on the CPU needs neither.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Any value of CORVANE_DEVTOOLS, even an empty one, turns the developer extras on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("CORVANE_DEVTOOLS") != nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), self);
  // A page loaded again, or whose process ended, will never fetch what the one before left
  // waiting, nor the answers still to come for it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Only the start of a load resets the held answers; the other load events are
                     // ignored.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<WindowState*>(data)->replies.page_gone();
                   }), self);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<WindowState*>(data)->replies.page_gone();
                   }), self);

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  // With an application, closing the window quits the application instead of the plain GTK main
  // loop.
  if (app) {
    gtk_window_set_application(win, app);
    g_signal_connect(app, "activate", G_CALLBACK(present_window), window);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_application_quit), app);
  } else {
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  }

  // Stored before the load starts, so handlers that read self->w during the first load already see
  // the window and view.
  self->w = MainWindow{window, view};
  // With content "index.html", this loads kPageOrigin followed by "/index.html".
  std::string url = std::string(kPageOrigin) + "/" + ctx.window.content;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  return self->w;
}

}  // namespace corvane::shell
