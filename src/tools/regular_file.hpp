#pragma once
#include <string>

namespace corvane::tools {

// The C library's description of an error number in the C locale, then " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// How a path that is no regular file (a FIFO, a device) is refused: it would block or
// never end. The file tools and every document reader say it alike.
std::string not_regular_file_text(const std::string& path);
// The same refusal for a file to be written.
std::string not_regular_write_target_text(const std::string& path);

}  // namespace corvane::tools
