#pragma once
// Our own scheme, corvane://app/: the page's files from the embedded table, and the answers
// waiting at an address of their own (HeldReplies), served once to our own page only and
// dropped when the page did not fetch them in time.
#include <webkit2/webkit2.h>

#include "shell/window_state.hpp"

namespace corvane::shell {

// The scheme's handler; `data` is the window's state.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// Drops, once they are due, the answers the page did not fetch.
void arm_expiry(WindowState* s);

}  // namespace corvane::shell
