#include "tools/tool_text.hpp"

#include <fmt/format.h>

namespace corvane::tools {

std::string truncation_note(std::size_t limit) {
  const std::string size =
      limit % (std::size_t{1} << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} byte", limit);
  return fmt::format("\n[output troncato: superato il limite di {}]\n", size);
}

std::string cut_tool_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back to the first byte of the character that the bound splits.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += truncation_note(limit);
  return text;
}

}  // namespace corvane::tools
