#pragma once
#include <string>

namespace corvane {

// The C library's description of an error number in the C locale, then " (os error N)":
// "No such file or directory (os error 2)". GTK sets the user's locale; these texts stay
// English.
std::string os_error_text(int err);

}  // namespace corvane
