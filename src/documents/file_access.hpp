#pragma once
// Path pieces and whole-file reading shared by the attachment reader and the tools.
#include <cstdint>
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
// A regular file open for reading at any offset, so a reader takes only the parts it
// needs. Opening never blocks (a named pipe is refused, not waited on); errors are the
// operating system's message, or the file tool's refusal of a file that is not regular.
class DocumentFile {
 public:
  static Result<DocumentFile> open(const std::string& path);
  DocumentFile(DocumentFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  DocumentFile& operator=(DocumentFile&&) = delete;
  ~DocumentFile();

  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Exactly `n` bytes from `offset`; a file that ends sooner is an error.
  Result<void> read_at(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  DocumentFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};
// The whole file as UTF-8 text, within the document text bound; invalid UTF-8 is an error.
Result<std::string> read_utf8_file(const std::string& path);

}  // namespace corvane::documents
