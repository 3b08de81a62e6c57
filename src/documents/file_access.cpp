/*
 * Path helpers and file access behind document reading: name and extension parsing, the check of a
 * path before any reader runs, a positioned reader over an open regular file, and a bounded UTF-8
 * whole-file read. check_document_path only stats a path and opens only regular files and
 * directories, so a FIFO or device is never opened. DocumentFile opens with O_NONBLOCK and refuses
 * anything not regular. Errors carry os_error_text unless the caller's PathWords give other words.
 */
#include "documents/file_access.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tools/regular_file.hpp"
#include "documents/text_limit.hpp"
#include "support/os_error.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

// Splits on '/' and skips empty and "." segments, so "a/b.txt/" and "a/./b.txt" both give "b.txt";
// a final ".." gives nullopt, not a name.
std::optional<std::string> last_component(const std::string& path) {
  std::optional<std::string> last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (!seg.empty() && seg != ".") last = seg;
    i = j + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string extension_of(const std::string& path) {
  auto name = last_component(path);
  if (!name) return {};
  auto dot = name->rfind('.');
  // A dot at position 0 leaves a name such as ".profile" with no extension; "x.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return name->substr(dot + 1);
}

std::string to_lower(const std::string& s) {
  std::string out;
  // ICU's root locale keeps the mapping independent of the process locale.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

Result<void> check_document_path(const std::string& path, const PathWords& words) {
  struct stat st;
  // A NUL byte would cut the C string short, so such a path counts as missing instead of a shorter
  // path being stat-ed.
  int err = path.find('\0') != std::string::npos ? ENOENT : ::stat(path.c_str(), &st) != 0 ? errno : 0;
  // A missing path takes the caller's words first, then the system's; with neither set it passes,
  // and the reader reports it.
  if (err != 0) {
    if (words.missing) return fail(*words.missing);
    if (words.system_words) return fail(os_error_text(err));
    return {};
  }
  auto refused = [&](Error why) {
    // With an empty prefix the error passes on as it is; otherwise only its message is kept, after
    // the prefix.
    return words.outer.empty() ? fail(std::move(why)) : fail(words.outer + why.message());
  };
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refused(Error(tools::not_regular_file_text(path)));
  if (words.system_words) {
    // Neither a FIFO nor a device is left, so the open cannot block.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refused(Error(os_error_text(errno)));
    ::close(fd);
    // A directory is refused only after its open succeeded, so a permission error is reported
    // first.
    if (S_ISDIR(st.st_mode)) return refused(Error(os_error_text(EISDIR)));
  }
  // Without directory words a directory passes on, and the reader names it.
  if (S_ISDIR(st.st_mode) && words.directory) return refused(*words.directory);
  return {};
}

namespace {

// At most `limit` bytes; a longer file is the document bound's error.
Result<std::string> read_file_up_to(const std::string& path, std::size_t limit) {
  if (path.find('\0') != std::string::npos) return fail(os_error_text(ENOENT));
  auto data = tools::read_regular_file(path, limit);
  if (data) return std::move(*data);
  switch (data.error().why) {
    case tools::ReadStop::NotRegular: return fail(tools::not_regular_file_text(path));
    case tools::ReadStop::TooLarge: return fail(document_too_large());
    case tools::ReadStop::System: break;
  }
  return fail(os_error_text(data.error().err));
}

}  // namespace

Result<DocumentFile> DocumentFile::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(os_error_text(ENOENT));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  // The object owns the descriptor from here, so its destructor closes it on every later failure.
  DocumentFile file(fd, 0);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(tools::not_regular_file_text(path));
  file.size_ = std::uint64_t(st.st_size);
  return file;
}

DocumentFile::~DocumentFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> DocumentFile::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, off_t(offset));
    if (got < 0) {
      // An interrupted call is retried, and a short read goes on from where it stopped.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) return fail("il file finisce prima del previsto");
    out += got;
    offset += std::uint64_t(got);
    n -= std::size_t(got);
  }
  return {};
}

Result<std::string> read_utf8_file(const std::string& path) {
  // At most kMaxDocumentText bytes are read; a longer file fails with the document bound's error
  // before any UTF-8 check.
  auto data = read_file_up_to(path, kMaxDocumentText);
  if (!data) return data;
  if (!unicode::is_valid_utf8(*data)) return fail("Il file non contiene testo UTF-8 valido");
  return data;
}

}  // namespace corvane::documents
