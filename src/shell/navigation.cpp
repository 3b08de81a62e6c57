/*
 * Limits the view to the page's own documents. is_own_page tests a URI against the page origin
 * followed by a slash. on_decide_policy uses that test to accept or ignore each navigation, and it
 * ignores every new-window request. on_create returns null, so no second view is made.
 */
#include "shell/navigation.hpp"

#include <string>

#include "shell/app_context.hpp"

namespace corvane::shell {

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  // The trailing slash keeps a URI whose host only begins with the origin's text from counting as
  // the page.
  std::string origin = std::string(kPageOrigin) + "/";
  return u.starts_with(origin);
}

// Only our own scheme may be shown; everything else (other origins, new windows) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (is_own_page(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, return FALSE and are left to WebKit's default
  // handling.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace corvane::shell
