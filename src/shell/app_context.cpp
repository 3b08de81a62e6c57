#include "shell/app_context.hpp"

#include <algorithm>

namespace corvane::shell {

AppContext generate_context() {
  AppContext c;
  c.granted = {
      "invoke",
      "dialog.ask", "dialog.confirm", "dialog.message", "dialog.open", "dialog.save",
      "opener.openUrl", "opener.revealItemInDir",
      "shell.open",
      "window.title", "window.innerSize", "window.outerSize", "window.innerPosition", "window.outerPosition",
      "window.scaleFactor", "window.theme", "window.isMaximized", "window.isMinimized", "window.isFullscreen",
      "window.isFocused", "window.isVisible", "window.isDecorated", "window.isResizable", "window.isMaximizable",
      "window.isMinimizable", "window.isClosable", "window.toggleMaximize", "window.currentMonitor",
      "window.primaryMonitor", "window.availableMonitors", "window.cursorPosition",
  };
  return c;
}

bool is_granted(const AppContext& ctx, const std::string& op) {
  return std::find(ctx.granted.begin(), ctx.granted.end(), op) != ctx.granted.end();
}

}  // namespace corvane::shell
