#pragma once
// How much of one tool's text reaches the page and the model: past the bound the text is
// cut on a character boundary and a note says so, as the shell tool does for each of its
// output streams. A tool bubble of tens of megabytes would freeze the page.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::tools {

inline constexpr std::size_t kMaxToolText = std::size_t{1} << 20;

// "\n[output troncato: superato il limite di 1 MiB]\n", or of "N byte" for a limit that
// is no whole number of MiB.
std::string truncation_note(std::size_t limit);

// The same note for a file of which only the head is shown:
// "\n[file troncato: superato il limite di 1 MiB]\n".
std::string file_truncation_note(std::size_t limit);

// The length of the longest prefix of `text` within `limit` bytes that ends on a
// character boundary.
std::size_t prefix_on_character(std::string_view text, std::size_t limit);

// The text unchanged within `limit` bytes; past it, its longest prefix within `limit`
// that ends on a character boundary, followed by the note.
std::string cut_tool_text(std::string text, std::size_t limit = kMaxToolText);

}  // namespace corvane::tools
