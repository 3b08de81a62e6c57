#pragma once
// The page's messages (bridge.js posts them to the "corvane" script-message handler): a
// command's, read by the command table's serve_request, or a plug-in operation's; each is
// replied to inside its handler only, with the answer or the address it will wait at.
#include <webkit2/webkit2.h>

namespace corvane::shell {

// The handler of the messages; `data` is the window's state.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace corvane::shell
