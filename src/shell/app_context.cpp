/*
 * Builds the context with the plug-in operations marked granted, in their table order, and checks
 * a name against that list by exact match.
 */
#include "shell/app_context.hpp"

#include <algorithm>

#include "shell/plugin_ops.hpp"

namespace corvane::shell {

AppContext generate_context() {
  AppContext c;
  for (const auto& op : plugin_ops()) {
    if (op.granted) c.granted.emplace_back(op.name);
  }
  return c;
}

bool is_granted(const AppContext& ctx, const std::string& op) {
  return std::find(ctx.granted.begin(), ctx.granted.end(), op) != ctx.granted.end();
}

}  // namespace corvane::shell
