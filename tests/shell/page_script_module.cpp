// A GTK module for the window tests: loaded through GTK_MODULES into the real app, it runs
// the script in CORVANE_TEST_PAGE_SCRIPT in the page once the page has loaded, so a test
// reaches a command through the page's own bridge without clicking its way to it. The app
// carries no test code of its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

std::string g_script;

gboolean on_load_changed(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2 || g_value_get_enum(&params[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  webkit_web_view_evaluate_javascript(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return FALSE;  // once
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* script = std::getenv("CORVANE_TEST_PAGE_SCRIPT");
  if (!script) return;
  g_script = script;
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
}
