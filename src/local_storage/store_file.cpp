#include "local_storage/store_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/ids.hpp"
#include "support/os_error.hpp"
#include "support/unicode.hpp"

namespace corvane::local_storage {

namespace fs = std::filesystem;

const StoreFile kMemoryFile{"memory.json", "Impossibile leggere il file di memoria",
                            "Impossibile analizzare il file di memoria", "Impossibile serializzare la memoria",
                            "Impossibile salvare il file di memoria"};
const StoreFile kCalendarFile{"calendar.json", "Impossibile leggere il file del calendario",
                              "Impossibile analizzare il file del calendario", "Impossibile serializzare il calendario",
                              "Impossibile salvare il file del calendario"};
const StoreFile kPromptFile{"system_prompt.json", "Impossibile leggere il file del system prompt",
                            "Impossibile analizzare il file del system prompt",
                            "Impossibile serializzare il system prompt",
                            "Impossibile salvare il file del system prompt"};

namespace {

Error io_error(const std::string& what, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", what, p.string(), os_error_text(err)));
}

std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x);
  if (auto h = home_dir()) return fs::path(*h) / ".local" / "share";
  return std::nullopt;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

Result<fs::path> get_data_dir() {
  auto base = local_data_dir();
  if (!base) return fail("Impossibile determinare la directory dati dell'utente");
  fs::path dir = *base / "Corvane";
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      Error e(fmt::format("{}: {}", dir.string(), ec.message()));
      return fail(e.context("Impossibile creare la directory dati di Corvane"));
    }
  } else if (!S_ISDIR(st.st_mode)) {
    // A file (or a link to one) in the folder's place: no store can live there, and
    // answering the path as fine would only move the failure to the first save.
    return fail(io_error("mkdir", dir, EEXIST).context("Impossibile creare la directory dati di Corvane"));
  }
  return dir;
}

std::string path_text(const fs::path& p) { return unicode::to_valid_utf8(p.native()); }

FileStamp file_stamp(const struct stat& st) {
  return {.dev = static_cast<std::uint64_t>(st.st_dev), .ino = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::int64_t>(st.st_size), .mtime_s = st.st_mtim.tv_sec, .mtime_ns = st.st_mtim.tv_nsec,
          .ctime_s = st.st_ctim.tv_sec, .ctime_ns = st.st_ctim.tv_nsec};
}

Result<std::optional<StoreText>> read_store_text(const StoreFile& store, FileStamp* stamp) {
  auto dir = get_data_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / store.name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there reads as the default; any other failure to look
    // at it (a symlink loop, an I/O error) must not let a later save replace it.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<StoreText>{};
    return fail(io_error("stat", path, errno).context(store.read));
  }
  // Non-blocking open and a regular-file check: a FIFO or device of that name must
  // not stall the main thread.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_error("open", path, errno).context(store.read));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return fail(io_error("read", path, err).context(store.read));
  }
  // Taken before the text: a change while it is read moves the times past this stamp.
  if (stamp) *stamp = file_stamp(st);
  StoreText text;
  if (!text.read(fd, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0)) {
    int err = errno;
    ::close(fd);
    return fail(io_error("read", path, err).context(store.read));
  }
  ::close(fd);
  if (!unicode::is_valid_utf8(text.view())) {
    return fail(Error("stream did not contain valid UTF-8").context(store.read));
  }
  return std::optional<StoreText>(std::move(text));
}

StoreText& StoreText::operator=(StoreText&& o) noexcept {
  if (this != &o) {
    release();
    map_ = std::exchange(o.map_, nullptr);
    mapped_ = std::exchange(o.mapped_, 0);
    size_ = std::exchange(o.size_, 0);
    grown_ = std::move(o.grown_);
  }
  return *this;
}

StoreText::~StoreText() { release(); }

void StoreText::release() noexcept {
  if (map_) ::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = size_ = 0;
}

namespace {
// Reads into [p, p + room) until it is full or the file ends; -1 on a failure.
ssize_t read_into(int fd, char* p, std::size_t room) {
  std::size_t got = 0;
  while (got < room) {
    ssize_t n = ::read(fd, p + got, room - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}
}  // namespace

bool StoreText::read(int fd, std::size_t size) {
  release();
  grown_.clear();
  if (size > 0) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      map_ = static_cast<char*>(p);
      mapped_ = size;
      ::madvise(p, size, MADV_HUGEPAGE);  // a hint: without it the pages come one by one
      ssize_t n = read_into(fd, map_, size);
      if (n < 0) return false;
      size_ = static_cast<std::size_t>(n);
      if (size_ < size) return true;
    }
  }
  // The file is larger than it was (or no memory could be mapped): the rest as it comes.
  char buf[1 << 16];
  while (true) {
    ssize_t n = read_into(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    if (map_) {
      grown_.reserve(size_ + static_cast<std::size_t>(n));
      grown_.assign(map_, size_);
      release();
    }
    grown_.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) return true;
  }
}

namespace {
constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL, kPrime2 = 0xc2b2ae3d27d4eb4fULL;

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  lane += word * kPrime2;
  lane = (lane << 31) | (lane >> 33);
  return lane * kPrime1;
}
}  // namespace

void ContentHash::block(const unsigned char* p) {
  for (int i = 0; i < 4; ++i) lanes_[i] = mix(lanes_[i], load64(p + 8 * i));
}

void ContentHash::add(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  total_ += n;
  if (tail_size_ > 0) {
    std::size_t take = std::min(n, sizeof tail_ - tail_size_);
    std::memcpy(tail_ + tail_size_, p, take);
    tail_size_ += take;
    p += take;
    n -= take;
    if (tail_size_ < sizeof tail_) return;
    block(tail_);
    tail_size_ = 0;
  }
  for (; n >= 32; p += 32, n -= 32) block(p);
  std::memcpy(tail_, p, n);
  tail_size_ = n;
}

std::uint64_t ContentHash::value() const {
  std::uint64_t h = total_ * kPrime1;
  for (std::uint64_t lane : lanes_) h = mix(h ^ lane, lane);
  for (std::size_t i = 0; i < tail_size_; ++i) h = mix(h, tail_[i] + (static_cast<std::uint64_t>(i) << 8));
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  return h;
}

std::uint64_t content_hash(std::string_view bytes) {
  ContentHash h;
  h.add(bytes);
  return h.value();
}

bool file_still(const fs::path& path, const FileStamp& stamp, std::uint64_t digest) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && file_stamp(st) == stamp;
  if (same) {
    // Piece by piece through one buffer: the text itself is not needed, only its digest.
    std::vector<char> buf(1 << 20);
    ContentHash h;
    std::int64_t total = 0;
    for (ssize_t n; (n = read_into(fd, buf.data(), buf.size())) != 0;) {
      if (n < 0) {
        same = false;
        break;
      }
      h.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      total += n;
    }
    same = same && total == stamp.size && h.value() == digest;
  }
  ::close(fd);
  return same;
}

void Sink::append(std::string_view s) {
  if (errno_) return;
  if (buf_.size() + s.size() > kBuffer) {
    if (!flush()) return;
    if (s.size() > kBuffer) {
      hash_.add(s);
      write_all(fd_, s.data(), s.size(), errno_);
      return;
    }
  }
  buf_.append(s);
}

bool Sink::flush() {
  // After a failure nothing more is written: what a writer still appends is dropped.
  if (!errno_ && !buf_.empty()) {
    hash_.add(buf_);
    write_all(fd_, buf_.data(), buf_.size(), errno_);
  }
  buf_.clear();
  return errno_ == 0;
}

namespace {

// What a save replaces: the path itself or, through a chain of symbolic links, the last
// name it leads to. Only a regular file or nothing may stand there: a save must never put
// a file in place of a device, a FIFO or a folder that a link points at, and a link whose
// file is missing gets that file rather than being replaced itself.
Result<fs::path> save_target(const fs::path& path) {
  fs::path target = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return target;
      return fail(io_error("stat", target, errno));
    }
    if (S_ISREG(st.st_mode)) return target;
    if (!S_ISLNK(st.st_mode)) return fail(Error(fmt::format("{}: not a regular file", target.string())));
    if (links == 40) return fail(io_error("stat", path, ELOOP));
    std::error_code ec;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return fail(io_error("readlink", target, ec.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

}  // namespace

Result<void> replace_file(const fs::path& link, const std::function<void(Sink&)>& produce,
                          const std::string& failure, FileStamp* written, std::uint64_t* digest) {
  auto resolved = save_target(link);
  if (!resolved) return fail(resolved.error().context(failure));
  const fs::path target = *resolved;
  const fs::path dir = target.parent_path();
  // Hidden, unique, in the same folder: rename is only atomic within one file system.
  const fs::path tmp = dir / fmt::format(".{}.{}.tmp", target.filename().string(), new_uuid_v4());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error("create", tmp, errno).context(failure));
  auto abandon = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(e.context(failure));
  };
  // Keep the permissions the user gave the old file.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

  Sink sink(fd);
  try {
    produce(sink);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (!sink.flush()) return abandon(io_error("write", tmp, sink.error()));
  if (digest) *digest = sink.written_hash();
  if (::fsync(fd) != 0) return abandon(io_error("fsync", tmp, errno));
  // Still open after the rename, so its state is read from the file itself, not from
  // whatever the name leads to by then.
  int kept = written ? ::dup(fd) : -1;
  if (::close(fd) != 0) {
    int err = errno;
    if (kept >= 0) ::close(kept);
    ::unlink(tmp.c_str());
    return fail(io_error("close", tmp, err).context(failure));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (kept >= 0) ::close(kept);
    ::unlink(tmp.c_str());
    return fail(io_error("rename", target, err).context(failure));
  }
  if (written) {
    // Without a stamp nothing is kept: the next command reads the file.
    *written = FileStamp{};
    if (kept >= 0 && ::fstat(kept, &st) == 0) *written = file_stamp(st);
    if (kept >= 0) ::close(kept);
  }
  // Make the rename itself durable; the data is already safe either way.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> write_store(const StoreFile& store, const std::function<void(Sink&)>& produce, FileStamp* written,
                         std::uint64_t* digest) {
  auto dir = get_data_dir();
  if (!dir) return fail(dir.error());
  return replace_file(*dir / store.name, produce, store.write, written, digest);
}

}  // namespace corvane::local_storage
