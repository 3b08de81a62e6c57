#include "tools/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace corvane::tools {

std::string not_regular_file_text(const std::string& path) {
  return fmt::format("Impossibile leggere file: {} (non è un file regolare)", path);
}

std::string not_regular_write_target_text(const std::string& path) {
  return fmt::format("Impossibile scrivere file: {} (non è un file regolare)", path);
}

namespace {

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

std::unexpected<ReadStop> stop(ReadStop::Why why, int err = 0) { return std::unexpected(ReadStop{why, err}); }

// Opens a regular file without blocking; its size as it claims it.
std::expected<int, ReadStop> open_regular(const std::string& path, std::uint64_t& claimed) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return stop(ReadStop::System, errno);
  // Checked on the open file: the path may have changed since it was looked at.
  struct stat st;
  int why = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (why == 0 && S_ISREG(st.st_mode)) {
    claimed = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
    return fd;
  }
  ::close(fd);
  return why ? stop(ReadStop::System, why) : stop(ReadStop::NotRegular);
}

// Appends what the file yields to `data`, never past `limit` bytes; whether the file
// holds more than that. Each read asks for a whole buffer: some files take only reads of
// their own unit (/proc/self/pagemap, 8 bytes).
std::expected<bool, ReadStop> read_into(int fd, std::string& data, std::size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stop(ReadStop::System, errno);
    }
    if (n == 0) return false;
    const std::size_t room = limit - data.size();
    data.append(buf, std::min(std::size_t(n), room));
    if (std::size_t(n) > room) return true;
  }
}

}  // namespace

std::expected<std::string, ReadStop> read_regular_file(const std::string& path, std::size_t limit) {
  std::uint64_t claimed = 0;
  auto fd = open_regular(path, claimed);
  if (!fd) return std::unexpected(fd.error());
  Closer closer{*fd};
  if (claimed > limit) return stop(ReadStop::TooLarge);
  std::string data;
  data.reserve(std::size_t(claimed));
  auto more = read_into(*fd, data, limit);  // a file that grew past the limit is refused too
  if (!more) return std::unexpected(more.error());
  if (*more) return stop(ReadStop::TooLarge);
  return data;
}

std::expected<FileHead, ReadStop> read_regular_file_head(const std::string& path, std::size_t limit) {
  std::uint64_t claimed = 0;
  auto fd = open_regular(path, claimed);
  if (!fd) return std::unexpected(fd.error());
  Closer closer{*fd};
  FileHead head;
  head.data.reserve(std::size_t(std::min<std::uint64_t>(claimed, limit)));
  auto more = read_into(*fd, head.data, limit);
  if (!more) return std::unexpected(more.error());
  head.cut = *more;
  return head;
}

}  // namespace corvane::tools
