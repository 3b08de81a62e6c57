#pragma once
#include <string>
#include <string_view>

namespace corvane::web_search {

// Decodes HTML character references: the standard's named references and decimal or
// hexadecimal numeric ones, each closed by ";". Anything else stays as written.
std::string decode_html_references(std::string_view text);

}  // namespace corvane::web_search
