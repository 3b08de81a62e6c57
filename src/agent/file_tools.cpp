#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/own_tools.hpp"
#include "support/unicode.hpp"
#include "tools/regular_file.hpp"
#include "support/os_error.hpp"
#include "tools/tool_params.hpp"
#include "tools/tool_text.hpp"

namespace corvane::agent {

using tools::flag;
using tools::not_regular_file_text;
using tools::not_regular_write_target_text;
using tools::required_text;

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 5;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string join(const std::string& parent, const char* name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Whether an entry is a directory, links not followed; nothing when that cannot be read.
std::optional<bool> entry_is_dir(const std::string& path, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

// Pre-order, entries in the order the system returns them; unreadable entries are skipped.
void walk(const std::string& dir, int depth, std::vector<std::string>& lines) {
  Dir d(::opendir(dir.c_str()));
  if (!d) return;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    if (is_dot(e->d_name)) continue;
    std::string path = join(dir, e->d_name);
    auto is_dir = entry_is_dir(path, e);
    if (!is_dir) continue;
    lines.push_back(path);
    if (*is_dir && depth < kMaxDepth) walk(path, depth + 1, lines);
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += unicode::to_valid_utf8(lines[k]);
  }
  return out;
}

// Why a file could not be read or written; `not_regular` when the path is no regular file.
struct FileFailure {
  bool not_regular = false;
  std::string cause;
};

std::unexpected<FileFailure> failed(std::string cause, bool not_regular = false) {
  return std::unexpected(FileFailure{not_regular, std::move(cause)});
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// No more of the file is read than the tool can hand back: a file past the tool's bound
// is shown up to it, on a character boundary, with a note that says it was cut. Only
// the part shown must be valid UTF-8.
std::expected<std::string, FileFailure> read_text_file(const std::string& path) {
  if (has_nul(path)) return failed("file name contained an unexpected NUL byte");
  auto head = tools::read_regular_file_head(path, tools::kMaxToolText);
  if (!head) {
    if (head.error().why == tools::ReadStop::NotRegular) return failed("not a regular file", true);
    return failed(os_error_text(head.error().err));
  }
  std::string& data = head->data;
  std::string note;
  if (head->cut) {
    note = tools::file_truncation_note(tools::kMaxToolText);
    data.resize(tools::prefix_on_character(data, tools::kMaxToolText - note.size()));
  }
  if (!unicode::is_valid_utf8(data)) return failed("stream did not contain valid UTF-8");
  return std::move(data) + note;
}

std::expected<void, FileFailure> write_regular_file(const std::string& path, const std::string& content) {
  if (has_nul(path)) return failed("file name contained an unexpected NUL byte");
  // A FIFO or a device is refused before it is opened (opening one may wait, or do
  // something by itself); links are followed. A directory gets the system's own error.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return failed("not a regular file", true);
  }
  // The path may have changed since: non-blocking, so a FIFO without a reader fails at
  // once (ENXIO), and truncated only once it is known to be a regular file.
  Closer file{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666)};
  if (file.fd < 0) return errno == ENXIO ? failed("not a regular file", true) : failed(os_error_text(errno));
  if (::fstat(file.fd, &st) != 0) return failed(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return failed("not a regular file", true);
  if (int flags = ::fcntl(file.fd, F_GETFL); flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(file.fd, 0) != 0) return failed(os_error_text(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) return failed(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::string> execute_file_read(const json::Json& parameters) {
  auto path = required_text(parameters, "path");
  if (!path) return fail(path.error());
  auto data = read_text_file(*path);
  if (data) return std::move(*data);
  // Something that is no regular file (a FIFO, a device) is named as such.
  std::string outer = data.error().not_regular ? not_regular_file_text(*path)
                                               : fmt::format("Impossibile leggere file: {}", *path);
  return fail(Error(data.error().cause).context(std::move(outer)));
}

Result<std::string> execute_file_write(const json::Json& parameters) {
  auto path = required_text(parameters, "path");
  if (!path) return fail(path.error());
  auto content = required_text(parameters, "content");
  if (!content) return fail(content.error());
  auto written = write_regular_file(*path, *content);
  if (!written) {
    std::string outer = written.error().not_regular ? not_regular_write_target_text(*path)
                                                    : fmt::format("Impossibile scrivere file: {}", *path);
    return fail(Error(written.error().cause).context(std::move(outer)));
  }
  return fmt::format("File scritto: {} ({} bytes)", *path, content->size());
}

Result<std::string> execute_file_list(const json::Json& parameters) {
  auto path = required_text(parameters, "path");
  if (!path) return fail(path.error());
  const bool recursive = flag(parameters, "recursive");
  std::vector<std::string> lines;
  if (recursive) {
    // The starting path is followed when it is a link; nothing below it is.
    struct stat st;
    if (has_nul(*path) || ::stat(path->c_str(), &st) != 0) return std::string();
    lines.push_back(*path);
    if (S_ISDIR(st.st_mode)) walk(*path, 1, lines);
    return join_lines(lines);
  }
  if (has_nul(*path)) return fail("file name contained an unexpected NUL byte");
  Dir d(::opendir(path->c_str()));
  if (!d) return fail(os_error_text(errno));
  for (;;) {
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    if (is_dot(e->d_name)) continue;
    lines.push_back(join(*path, e->d_name));
  }
  return join_lines(lines);
}

Result<WriteTarget> file_write_target(const std::string& path) {
  if (path.empty()) return fail("Percorso vuoto");
  if (has_nul(path)) return fail("Il percorso contiene un byte NUL");
  fs::path name(path);
  if (!name.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(fmt::format("Cartella di lavoro non disponibile: {}", os_error_text(ec.value())));
    name = cwd / name;
  }
  auto shown = [](const std::string& p) { return unicode::to_valid_utf8(p); };
  auto real = [](const fs::path& p) -> std::optional<std::string> {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
  };
  for (int links = 0; links <= 40; ++links) {
    const fs::path leaf = name.filename();
    // A name ending in "/", "." or "..": a folder, which the write refuses.
    if (leaf.empty() || leaf == "." || leaf == "..") {
      return WriteTarget{shown(real(name).value_or(name.lexically_normal().string())), false};
    }
    // The folder as the system resolves it; a missing one makes the write fail.
    auto dir = real(name.parent_path());
    if (!dir) return WriteTarget{shown(name.lexically_normal().string()), false};
    const std::string full = join(*dir, leaf.c_str());
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return WriteTarget{shown(full), false};
    if (!S_ISLNK(st.st_mode)) return WriteTarget{shown(full), S_ISREG(st.st_mode)};
    // The write follows the link, also one whose file does not exist yet.
    std::error_code ec;
    fs::path next = fs::read_symlink(full, ec);
    if (ec) return WriteTarget{shown(full), false};
    name = next.is_absolute() ? next : fs::path(*dir) / next;
  }
  return fail("Troppi collegamenti simbolici");
}

std::vector<tools::ToolRow> file_tools() {
  return {
      {.definition = {
           .name = "file_read",
           .description = "Legge il contenuto di un file.",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso del file da leggere", .required = true},
           },
           .dangerous = false,
       },
       .body = execute_file_read},
      {.definition = {
           .name = "file_write",
           .description = "Scrive contenuto in un file (crea o sovrascrive).",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso del file da scrivere", .required = true},
               {.name = "content", .param_type = "string",
                .description = "Contenuto da scrivere nel file", .required = true},
           },
           .dangerous = true,
       },
       .body = execute_file_write},
      {.definition = {
           .name = "file_list",
           .description = "Lista file e directory in un percorso.",
           .parameters = {
               {.name = "path", .param_type = "string",
                .description = "Percorso della directory da esplorare", .required = true},
               {.name = "recursive", .param_type = "boolean",
                .description = "Se true, cerca ricorsivamente", .required = false},
           },
           .dangerous = false,
       },
       .body = execute_file_list},
  };
}

}  // namespace corvane::agent
