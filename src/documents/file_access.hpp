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

// How an entry words a document path it does not read. A FIFO or a device is always
// refused, in the file tool's words; what is left unset goes on to the reader, which
// names it itself.
struct PathWords {
  // A path that is not there (or holds a NUL byte).
  std::optional<std::string> missing;
  // A directory, as the reader it was meant for says it: an archive library would take
  // one for a damaged archive.
  std::optional<Error> directory;
  // A path that is not there, cannot be opened for reading or is a directory, in the
  // system's words (`missing` still comes first).
  bool system_words = false;
  // Put before the refusal of a path that is there, flattened to one line.
  std::string outer;
};
// The one check of a document path, once per read before any reader opens it, links
// followed. Document paths read only regular files: a FIFO or a device is looked at,
// never opened (a reader's library would block on it).
Result<void> check_document_path(const std::string& path, const PathWords& words = {});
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
