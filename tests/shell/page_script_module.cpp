// A GTK module for the window tests: loaded through GTK_MODULES into the real app, it runs
// the script in CORVANE_TEST_PAGE_SCRIPT in the page once the page has loaded, so a test
// reaches a command through the page's own bridge without clicking its way to it. With
// CORVANE_TEST_PAGE_RESULT it writes the script's value there as text (whole, renamed into
// place, so the file's arrival is the test's marker). With CORVANE_TEST_PAGE_ASYNC set, the
// script is the body of a function whose promise is awaited (the value written is what it
// resolves to). The app carries no test code of its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_script;
std::string g_result;
bool g_async = false;

void on_evaluated(GObject* view, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* value = g_async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err)
                            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
  gchar* text = value ? jsc_value_to_string(value) : g_strdup_printf("JS error: %s", err ? err->message : "?");
  const std::string tmp = g_result + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(tmp.c_str(), g_result.c_str());
  }
  g_free(text);
  if (value) g_object_unref(value);
  if (err) g_error_free(err);
}

gboolean on_load_changed(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2 || g_value_get_enum(&params[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  GAsyncReadyCallback done = g_result.empty() ? nullptr : on_evaluated;
  if (g_async) {
    webkit_web_view_call_async_javascript_function(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, done,
                                                   nullptr);
  } else {
    webkit_web_view_evaluate_javascript(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, done, nullptr);
  }
  return FALSE;  // once
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* script = std::getenv("CORVANE_TEST_PAGE_SCRIPT");
  if (!script) return;
  g_script = script;
  if (const char* result = std::getenv("CORVANE_TEST_PAGE_RESULT")) g_result = result;
  g_async = std::getenv("CORVANE_TEST_PAGE_ASYNC") != nullptr;
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
}
