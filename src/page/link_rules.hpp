#pragma once
// Which links may leave the page for the desktop's default handler.
#include <string_view>

namespace corvane::page {

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_allows(std::string_view url);
// The shell's open pattern: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allows(std::string_view url);

}  // namespace corvane::page
