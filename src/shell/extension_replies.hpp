#pragma once
// The window's side of the hand-over to our web-process extension (hand_over.hpp): where
// WebKit finds the extension, and the held answers the extension asks for on our own page's
// behalf, handed over in a sealed memfd.
#include <webkit2/webkit2.h>

namespace corvane::shell {

// Points WebKit at the extension, when one is found; without it the page fetches every held answer.
void use_web_extension(WebKitWebContext* web);

// The view's "user-message-received" handler; `data` is the window's state.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);

}  // namespace corvane::shell
