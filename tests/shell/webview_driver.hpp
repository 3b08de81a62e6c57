#pragma once
// Small drivers for the window tests: run page code in the web view, and run later on the
// main loop.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace corvane::testing {

// Runs `body` as an async function in the page; `done` gets its result as JSON text, or
// "thrown: <error>" when it throws, or "JS error: ..." when it cannot run.
inline void run_js(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
  auto* cb = new std::function<void(std::string)>(std::move(done));
  std::string wrapped = "return (async () => { try { return JSON.stringify(await (async () => {" + body +
                        "})()); } catch (e) { return 'thrown: ' + (typeof e === 'string' ? e : String(e)); } })();";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> f(static_cast<std::function<void(std::string)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        std::string out;
        if (!v) {
          out = std::string("JS error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          gchar* s = jsc_value_to_string(v);
          out = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        (*f)(out);
      },
      cb);
}

inline void later(int ms, std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_timeout_add(ms, [](gpointer d) -> gboolean {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(d));
    (*fn)();
    return G_SOURCE_REMOVE;
  }, p);
}

}  // namespace corvane::testing
