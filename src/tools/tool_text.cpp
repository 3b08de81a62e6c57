/*
 * Bounds tool text: `note` words the truncation note for output or for a file,
 * `prefix_on_character` finds a cut that splits no UTF-8 sequence, and `cut_tool_text` applies
 * both.
 */
#include "tools/tool_text.hpp"

#include <fmt/format.h>

namespace corvane::tools {

namespace {

std::string note(std::string_view what, std::size_t limit) {
  // 3145728 prints "3 MiB" and 1000 prints "1000 byte"; a limit of 0 also divides evenly and
  // prints "0 MiB".
  const std::string size =
      limit % (std::size_t{1} << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} byte", limit);
  return fmt::format("\n[{} troncato: superato il limite di {}]\n", what, size);
}

}  // namespace

std::string truncation_note(std::size_t limit) { return note("output", limit); }

std::string file_truncation_note(std::size_t limit) { return note("file", limit); }

std::size_t prefix_on_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Back to the first byte of the character that the bound splits.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string cut_tool_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The note is appended after the cut, so the result may exceed `limit`.
  text.resize(prefix_on_character(text, limit));
  text += truncation_note(limit);
  return text;
}

}  // namespace corvane::tools
