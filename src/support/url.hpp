#pragma once
#include <string>
#include <string_view>

namespace corvane {

// Percent-encoding of a value put into a URL query: every byte that is not an ASCII
// letter, digit, "-", ".", "_" or "~" becomes "%XX" (upper-case hex); a blank is "%20".
std::string percent_encode(std::string_view value);

}  // namespace corvane
