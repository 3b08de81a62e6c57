// Any argument text: parsing and the ToolCall reader must not crash; an accepted call
// writes back to JSON that reads as the same call.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/tool_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = corvane::json::parse(text);
  if (!doc) return 0;
  auto call = corvane::tools::read_tool_call(*doc, doc->root);
  if (!call) {
    if (call.error().empty()) std::abort();
    return 0;
  }
  std::string written = corvane::json::dump(corvane::tools::to_json(*call));
  auto again = corvane::json::parse(written);
  if (!again) std::abort();
  auto back = corvane::tools::read_tool_call(*again, again->root);
  if (!back || back->tool_name != call->tool_name || back->raw_text != call->raw_text ||
      back->parameters != call->parameters)
    std::abort();
  return 0;
}
