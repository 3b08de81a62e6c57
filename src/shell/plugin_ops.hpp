#pragma once
// The one table of the page's plug-in operations: which are granted, what runs each, and how
// the bridge script writes the page's call of it. The grants, the dispatch and the bridge's
// stubs all come from it.
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

// How the bridge writes the page's call (see bridge.js).
enum class Stub {
  none,     // not written from the table ("invoke" is the bridge's own)
  message,  // (message, options): the options with the message text
  options,  // (options)
  url,      // (url, program)
  path,     // (path, program)
  paths,    // (one path or a list)
  window,   // a method of the Window object: its label
  global,   // a function of the window namespace: no arguments
};

struct PluginCall;  // the window, the arguments and the reply (plugin_ops.cpp)
using PluginBody = void (*)(const PluginCall&);

struct PluginOp {
  std::string_view name;  // "namespace.member"
  bool granted;
  Stub stub;
  PluginBody body;  // null where the shell itself answers ("invoke") or the page is refused
};

std::span<const PluginOp> plugin_ops();
const PluginOp* find_plugin_op(std::string_view name);
// [["dialog.ask","message"], ...]: every operation the bridge writes a stub for, in table order.
std::string plugin_stubs_json();

}  // namespace corvane::shell
