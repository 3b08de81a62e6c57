#pragma once
// Where the view may go: our own page only; every other origin and every new window is refused.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvane::shell {

// Whether `uri` is a document of our own page (under corvane://app/).
bool is_own_page(const char* uri);

// The view's "decide-policy" and "create" handlers.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

}  // namespace corvane::shell
