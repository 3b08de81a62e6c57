/*
 * Holds the single table of the page's plug-in operations and runs them. Each row gives a name,
 * whether it is granted, how the bridge writes its stub, and the function that answers it.
 * run_plugin_operation finds the row and refuses the call unless is_granted agrees and the row has
 * a body. It then parses the argument text into an object and hands the body a PluginCall carrying
 * the window, its widget, the name, the arguments and the reply. Bodies either answer at once,
 * with JSON or an error text, or pass the reply on to the dialog and reveal helpers. Sizes and
 * positions read from GTK are multiplied by the widget's scale factor before they are sent.
 */
#include "shell/plugin_ops.hpp"

#include <fmt/format.h>

#include <array>

#include "page/link_rules.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"
#include "support/json.hpp"

namespace corvane::shell {

// Holds references to the arguments and the reply owned by run_plugin_operation, so a PluginCall
// is only valid during the body's call. The reply reference stays non-const even through a const
// PluginCall, which lets bodies move it on.
struct PluginCall {
  GtkWindow* win;
  GtkWidget* widget;
  std::string_view op;
  const json::Json& args;
  Reply& reply;

  // A missing key or a non-string value gives an empty string, so {"url": 5} reads as "" and the
  // address rule then decides on "".
  std::string text(const char* key) const {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
  }
  // Always reports success with the serialized value. Error answers call reply directly with false
  // and a text.
  void answer(const json::Json& out) const { reply(true, json::dump(out)); }
};

namespace {

json::Json size_json(int w, int h) { return json::Json{{"width", w}, {"height", h}}; }
json::Json pos_json(int x, int y) { return json::Json{{"x", x}, {"y", y}}; }

// A null monitor gives JSON null, and a missing model name gives a null "name". GDK's geometry is
// scaled by the monitor's own factor, so a 1920x1080 monitor at scale 2 is reported as 3840x2160.
json::Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json::Json{{"name", model ? json::Json(model) : json::Json(nullptr)},
                    {"size", size_json(r.width * scale, r.height * scale)},
                    {"position", pos_json(r.x * scale, r.y * scale)},
                    {"scaleFactor", scale}};
}

int scale_of(const PluginCall& c) { return gtk_widget_get_scale_factor(c.widget); }
// While the widget has no GdkWindow the state is empty, so isMinimized and isFullscreen both
// answer false.
GdkWindowState state_of(const PluginCall& c) {
  GdkWindow* gdk = gtk_widget_get_window(c.widget);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// substr(7) drops the "dialog." prefix, so "dialog.open" reaches run_dialog as "open". The reply
// is moved into run_dialog, which answers it later.
void dialog(const PluginCall& c) { run_dialog(c.win, std::string(c.op.substr(7)), c.args, std::move(c.reply)); }

// The allow check comes first, so a refused address never reaches gtk_show_uri_on_window. The
// GError's message is copied before the error is freed. Success answers JSON null.
void open_address(const PluginCall& c, const std::string& url, bool allowed) {
  if (!allowed) {
    c.reply(false, fmt::format("Indirizzo non permesso: {}", url));
    return;
  }
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(c.win, url.c_str(), GDK_CURRENT_TIME, &err)) {
    std::string msg = err ? err->message : "errore sconosciuto";
    if (err) g_error_free(err);
    c.reply(false, fmt::format("Impossibile aprire {}: {}", url, msg));
    return;
  }
  c.reply(true, "null");
}

// Reads the "url" key and checks it with the opener's rule.
void open_url(const PluginCall& c) {
  const std::string url = c.text("url");
  open_address(c, url, page::opener_allows(url));
}

// Reads the "path" key instead and checks it with the shell-open rule, which is separate from the
// opener's rule.
void shell_open(const PluginCall& c) {
  const std::string url = c.text("path");
  open_address(c, url, page::shell_open_allows(url));
}

// Without a "paths" key, reveal_items receives an empty array. As with dialog, the reply is moved
// on and answered later.
void reveal(const PluginCall& c) {
  reveal_items(c.win, c.args.contains("paths") ? c.args["paths"] : json::Json::array(), std::move(c.reply));
}

void title(const PluginCall& c) {
  const char* t = gtk_window_get_title(c.win);
  c.answer(t ? t : "");
}

// gtk_window_get_size gives the unscaled size, so an 800x600 window at scale 2 answers 1600x1200.
void inner_size(const PluginCall& c) {
  int width = 0, height = 0;
  gtk_window_get_size(c.win, &width, &height);
  c.answer(size_json(width * scale_of(c), height * scale_of(c)));
}

// Frame extents include the window manager's decorations. Before the widget has a GdkWindow, the
// inner size is answered instead.
void outer_size(const PluginCall& c) {
  if (GdkWindow* gdk = gtk_widget_get_window(c.widget)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    c.answer(size_json(r.width * scale_of(c), r.height * scale_of(c)));
    return;
  }
  inner_size(c);
}

// Stays at 0,0 when the widget has no GdkWindow yet.
void inner_position(const PluginCall& c) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(c.widget)) gdk_window_get_origin(gdk, &x, &y);
  c.answer(pos_json(x * scale_of(c), y * scale_of(c)));
}

void outer_position(const PluginCall& c) {
  int x = 0, y = 0;
  gtk_window_get_position(c.win, &x, &y);
  c.answer(pos_json(x * scale_of(c), y * scale_of(c)));
}

// Sent as a floating-point number rather than an integer.
void scale_factor(const PluginCall& c) { c.answer(static_cast<double>(scale_of(c))); }

// Reads the global GTK setting, not anything belonging to this window.
void theme(const PluginCall& c) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  c.answer(dark ? "dark" : "light");
}

void is_maximized(const PluginCall& c) { c.answer(gtk_window_is_maximized(c.win) == TRUE); }
void is_minimized(const PluginCall& c) { c.answer((state_of(c) & GDK_WINDOW_STATE_ICONIFIED) != 0); }
void is_fullscreen(const PluginCall& c) { c.answer((state_of(c) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }
void is_focused(const PluginCall& c) { c.answer(gtk_window_is_active(c.win) == TRUE); }
void is_visible(const PluginCall& c) { c.answer(gtk_widget_get_visible(c.widget) == TRUE); }
void is_decorated(const PluginCall& c) { c.answer(gtk_window_get_decorated(c.win) == TRUE); }
void is_resizable(const PluginCall& c) { c.answer(gtk_window_get_resizable(c.win) == TRUE); }
// Answers true for maximizable, minimizable and closable, whatever the window's settings.
void always(const PluginCall& c) { c.answer(true); }

// Answers null straight after the request and does not wait for the window's new state.
void toggle_maximize(const PluginCall& c) {
  if (gtk_window_is_maximized(c.win)) gtk_window_unmaximize(c.win);
  else gtk_window_maximize(c.win);
  c.answer(nullptr);
}

// The primary monitor is used when asked for, or when the widget has no GdkWindow. If none is
// found, the display's first monitor is used, and if there are no monitors at all the answer is
// null.
void monitor(const PluginCall& c, bool primary) {
  GdkDisplay* d = gtk_widget_get_display(c.widget);
  GdkWindow* gdk = gtk_widget_get_window(c.widget);
  GdkMonitor* m = primary || !gdk ? gdk_display_get_primary_monitor(d) : gdk_display_get_monitor_at_window(d, gdk);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  c.answer(monitor_json(m));
}
void current_monitor(const PluginCall& c) { monitor(c, false); }
void primary_monitor(const PluginCall& c) { monitor(c, true); }

// One entry for each monitor of the display, in GDK's index order.
void available_monitors(const PluginCall& c) {
  GdkDisplay* d = gtk_widget_get_display(c.widget);
  json::Json out = json::Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  c.answer(out);
}

// Without a seat or a pointer the answer is 0,0. The pointer's position is scaled by the widget's
// factor.
void cursor_position(const PluginCall& c) {
  int x = 0, y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(c.widget));
  GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (ptr) gdk_device_get_position(ptr, nullptr, &x, &y);
  c.answer(pos_json(x * scale_of(c), y * scale_of(c)));
}

// Refused operations the bridge still names, so the page meets a clear text.
constexpr PluginOp refused(std::string_view name, Stub stub) {
  // A refused row has no body, so run_plugin_operation turns it down, yet it keeps a stub so the
  // page's call still arrives and gets the refusal text.
  return {.name = name, .granted = false, .stub = stub, .body = nullptr};
}

// Table order is the order plugin_stubs_json writes. find_plugin_op returns the first row with a
// matching name, so a later duplicate could never be reached. "invoke" has neither stub nor body.
constexpr std::array kOps = {
    PluginOp{.name = "invoke", .granted = true, .stub = Stub::none, .body = nullptr},
    PluginOp{.name = "dialog.ask", .granted = true, .stub = Stub::message, .body = dialog},
    PluginOp{.name = "dialog.confirm", .granted = true, .stub = Stub::message, .body = dialog},
    PluginOp{.name = "dialog.message", .granted = true, .stub = Stub::message, .body = dialog},
    PluginOp{.name = "dialog.open", .granted = true, .stub = Stub::options, .body = dialog},
    PluginOp{.name = "dialog.save", .granted = true, .stub = Stub::options, .body = dialog},
    PluginOp{.name = "opener.openUrl", .granted = true, .stub = Stub::url, .body = open_url},
    refused("opener.openPath", Stub::path),
    PluginOp{.name = "opener.revealItemInDir", .granted = true, .stub = Stub::paths, .body = reveal},
    PluginOp{.name = "shell.open", .granted = true, .stub = Stub::path, .body = shell_open},
    PluginOp{.name = "window.title", .granted = true, .stub = Stub::window, .body = title},
    PluginOp{.name = "window.innerSize", .granted = true, .stub = Stub::window, .body = inner_size},
    PluginOp{.name = "window.outerSize", .granted = true, .stub = Stub::window, .body = outer_size},
    PluginOp{.name = "window.innerPosition", .granted = true, .stub = Stub::window, .body = inner_position},
    PluginOp{.name = "window.outerPosition", .granted = true, .stub = Stub::window, .body = outer_position},
    PluginOp{.name = "window.scaleFactor", .granted = true, .stub = Stub::window, .body = scale_factor},
    PluginOp{.name = "window.theme", .granted = true, .stub = Stub::window, .body = theme},
    PluginOp{.name = "window.isMaximized", .granted = true, .stub = Stub::window, .body = is_maximized},
    PluginOp{.name = "window.isMinimized", .granted = true, .stub = Stub::window, .body = is_minimized},
    PluginOp{.name = "window.isFullscreen", .granted = true, .stub = Stub::window, .body = is_fullscreen},
    PluginOp{.name = "window.isFocused", .granted = true, .stub = Stub::window, .body = is_focused},
    PluginOp{.name = "window.isVisible", .granted = true, .stub = Stub::window, .body = is_visible},
    PluginOp{.name = "window.isDecorated", .granted = true, .stub = Stub::window, .body = is_decorated},
    PluginOp{.name = "window.isResizable", .granted = true, .stub = Stub::window, .body = is_resizable},
    PluginOp{.name = "window.isMaximizable", .granted = true, .stub = Stub::window, .body = always},
    PluginOp{.name = "window.isMinimizable", .granted = true, .stub = Stub::window, .body = always},
    PluginOp{.name = "window.isClosable", .granted = true, .stub = Stub::window, .body = always},
    PluginOp{.name = "window.toggleMaximize", .granted = true, .stub = Stub::window, .body = toggle_maximize},
    // The page may not close, hide, move or resize its window.
    refused("window.close", Stub::window),
    refused("window.destroy", Stub::window),
    refused("window.hide", Stub::window),
    refused("window.show", Stub::window),
    refused("window.minimize", Stub::window),
    refused("window.maximize", Stub::window),
    refused("window.unmaximize", Stub::window),
    refused("window.setSize", Stub::window),
    refused("window.setPosition", Stub::window),
    refused("window.setTitle", Stub::window),
    refused("window.setFullscreen", Stub::window),
    refused("window.setMinSize", Stub::window),
    refused("window.setMaxSize", Stub::window),
    refused("window.setResizable", Stub::window),
    refused("window.center", Stub::window),
    refused("window.startDragging", Stub::window),
    PluginOp{.name = "window.currentMonitor", .granted = true, .stub = Stub::global, .body = current_monitor},
    PluginOp{.name = "window.primaryMonitor", .granted = true, .stub = Stub::global, .body = primary_monitor},
    PluginOp{.name = "window.availableMonitors", .granted = true, .stub = Stub::global, .body = available_monitors},
    PluginOp{.name = "window.cursorPosition", .granted = true, .stub = Stub::global, .body = cursor_position},
};

// The final return covers values outside the enum's listed cases.
constexpr const char* stub_name(Stub s) {
  switch (s) {
    case Stub::none: return "none";
    case Stub::message: return "message";
    case Stub::options: return "options";
    case Stub::url: return "url";
    case Stub::path: return "path";
    case Stub::paths: return "paths";
    case Stub::window: return "window";
    case Stub::global: return "global";
  }
  return "none";
}

}  // namespace

// Exposes the table as a read-only view.
std::span<const PluginOp> plugin_ops() { return kOps; }

// Linear search over the table; an unknown name gives nullptr.
const PluginOp* find_plugin_op(std::string_view name) {
  for (const auto& op : kOps) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// Rows with Stub::none are skipped, so "invoke" never appears in the output.
std::string plugin_stubs_json() {
  json::Json rows = json::Json::array();
  for (const auto& op : kOps) {
    if (op.stub != Stub::none) rows.push_back(json::Json::array({std::string(op.name), stub_name(op.stub)}));
  }
  return json::dump(rows);
}

void run_plugin_operation(const AppContext& ctx, MainWindow& w, const std::string& op, const std::string& args_json,
                          std::function<void(bool, std::string)> reply) {
  const PluginOp* row = find_plugin_op(op);
  // All three conditions must hold: the context grants the name, the table knows it, and the row
  // has a body. Each failure gives the same "not permitted" text.
  if (!is_granted(ctx, op) || !row || !row->body) {
    reply(false, fmt::format("Operazione non permessa: {}", op));
    return;
  }
  auto doc = json::parse(args_json);
  // Unparseable text or a non-object root becomes an empty object, so every text() lookup gives
  // "". The local copy outlives the body call that holds a reference to it.
  const json::Json args = doc && doc->root.is_object() ? doc->root : json::Json::object();
  row->body(PluginCall{GTK_WINDOW(w.window), w.window, op, args, reply});
}

}  // namespace corvane::shell
