#pragma once
#include <cstddef>
#include <expected>
#include <limits>
#include <string>

namespace corvane::tools {

// How a path that is no regular file (a FIFO, a device) is refused: it would block or
// never end. The file tools and every document reader say it alike.
std::string not_regular_file_text(const std::string& path);
// The same refusal for a file to be written.
std::string not_regular_write_target_text(const std::string& path);

// Why a whole-file read stopped: the system's error number, a path that is no regular
// file, or more bytes than the caller's limit.
struct ReadStop {
  enum Why { System, NotRegular, TooLarge } why;
  int err = 0;
};
// The whole content of a regular file, links followed; a directory is the system's
// EISDIR. The open never blocks (a named pipe without a writer is refused, not waited
// on), and a file that grows while it is read stays within `limit`. The path must hold
// no NUL byte (each caller words that case itself).
std::expected<std::string, ReadStop> read_regular_file(const std::string& path,
                                                        std::size_t limit = std::numeric_limits<std::size_t>::max());

// The first `limit` bytes of a regular file (all of it when it holds no more), opened as
// read_regular_file opens it, and whether it holds more. Reads no more than `limit` bytes
// and one buffer, whatever size the file claims: a file in /proc claims 0 and may yield
// gigabytes, a sparse file claims gigabytes of nothing.
struct FileHead {
  std::string data;
  bool cut = false;
};
std::expected<FileHead, ReadStop> read_regular_file_head(const std::string& path, std::size_t limit);

}  // namespace corvane::tools
