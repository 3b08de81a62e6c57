#pragma once
// Path pieces and whole-file reading shared by the attachment reader and the tools.
#include <optional>
#include <string>

#include "support/error.hpp"

namespace corvane::documents {

// The last component of a path ("a/b.txt/" gives "b.txt"); nullopt for "/", "" or "..".
std::optional<std::string> last_component(const std::string& path);
// The text after the last dot of the last component, as written; empty when there is
// no dot or the only dot is the first character.
std::string extension_of(const std::string& path);
// Unicode lower-case mapping.
std::string to_lower(const std::string& s);

// Whether the path's metadata can be read (symbolic links followed).
bool path_exists(const std::string& path);
// Why an existing path cannot be opened as a document (a directory, a pipe, a device);
// nullopt for a regular file or a path that does not exist.
std::optional<std::string> not_regular_file(const std::string& path);
// Document paths read only regular files, links followed: a FIFO or a device is
// refused in the file tool's words. A directory or a missing path passes (each reader
// names those itself).
Result<void> refuse_special_file(const std::string& path);
// The whole file; the error is the operating system's message. Only regular files
// (and directories, which fail on reading) are read.
Result<std::string> read_whole_file(const std::string& path);
// The whole file as UTF-8 text, within the document text bound; invalid UTF-8 is an error.
Result<std::string> read_utf8_file(const std::string& path);

// An errno as every tool words it: "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace corvane::documents
