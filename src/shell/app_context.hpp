#pragma once
// The fixed bundle start-up hands to the shell: identity, the one window, permissions.
#include <string>
#include <vector>

namespace corvane::shell {

struct WindowConfig {
  std::string label = "main";
  std::string content = "index.html";
  std::string title = "Corvane";
  int width = 1000, height = 700;
  int min_width = 600, min_height = 500;
  bool centered = true;
  bool resizable = true;
  bool decorations = true;
  bool zoom_hotkeys = false;
};

struct AppContext {
  std::string product_name = "Corvane";
  std::string version = CORVANE_VERSION;
  std::string identifier = "dev.corvane.desktop.client";
  std::string description = "Client Ollama con interfaccia grafica moderna per chattare con modelli LLM";
  std::string package_name = "corvane";
  WindowConfig window;
  // Plug-in operations the page may use through the bridge (namespace.operation).
  std::vector<std::string> granted;
};

AppContext generate_context();
// True when the operation ("dialog.open", "window.title", ...) is granted to the page.
bool is_granted(const AppContext& ctx, const std::string& op);
// The scheme and host the page is served from.
inline constexpr const char* kScheme = "corvane";
inline constexpr const char* kPageOrigin = "corvane://app";

}  // namespace corvane::shell
