#include "tools/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<std::string, ReadStop> read_regular_file(const std::string& path, std::size_t limit) {
  auto stop = [](ReadStop::Why why, int err = 0) { return std::unexpected(ReadStop{why, err}); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return stop(ReadStop::System, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Checked on the open file: the path may have changed since it was looked at.
  struct stat st;
  if (::fstat(fd, &st) != 0) return stop(ReadStop::System, errno);
  if (S_ISDIR(st.st_mode)) return stop(ReadStop::System, EISDIR);
  if (!S_ISREG(st.st_mode)) return stop(ReadStop::NotRegular);
  std::string data;
  if (st.st_size > 0) {
    if (std::uint64_t(st.st_size) > limit) return stop(ReadStop::TooLarge);
    data.reserve(std::size_t(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stop(ReadStop::System, errno);
    }
    if (n == 0) break;
    if (std::size_t(n) > limit - data.size()) return stop(ReadStop::TooLarge);
    data.append(buf, std::size_t(n));
  }
  return data;
}

}  // namespace corvane::tools
