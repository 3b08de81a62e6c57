#pragma once
// The data folder and the frame every store file shares: where it lies, what a
// missing file yields, how its text is read, and how a save replaces it.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::local_storage {

// The file name and the four outer messages of one store.
struct StoreFile {
  const char* name;
  const char* read;
  const char* parse;
  const char* serialise;
  const char* write;
};
extern const StoreFile kMemoryFile;
extern const StoreFile kCalendarFile;
extern const StoreFile kPromptFile;

// A store file may nest 128 levels (the root counts as one); one more is a parse error.
// The reader's own limit refuses the limit itself, hence the extra level.
inline constexpr int kStoreNesting = 128;
inline json::ParseOptions store_parse_options() {
  json::ParseOptions o;
  o.max_depth = kStoreNesting + 1;
  // A number no field takes is no reason to refuse the user's store.
  o.keep_out_of_range = true;
  return o;
}

// Resolved on every call (the folder may have been removed meanwhile) and created
// with its parents when missing.
Result<std::filesystem::path> get_data_dir();

// The path as the page receives it: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The whole text of a store file, read at once into memory of its own (in large pages
// where the system offers them: a large store is then not faulted in page by page).
class StoreText {
 public:
  StoreText() = default;
  StoreText(StoreText&& o) noexcept { *this = std::move(o); }
  StoreText& operator=(StoreText&& o) noexcept;
  ~StoreText();
  std::string_view view() const { return map_ ? std::string_view(map_, size_) : std::string_view(grown_); }
  // Reads the open file `fd` of `size` bytes as stat gave them; it may have grown since.
  // False with errno set on a read failure.
  bool read(int fd, std::size_t size);

 private:
  void release() noexcept;
  char* map_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t size_ = 0;
  std::string grown_;  // a file that grew past its size at the time of the check
};

// A fast 64-bit digest of a file's bytes, fed in pieces of any size: tells a kept copy's
// file from one another program rewrote in place within one tick of the clock that
// stamps files (same size, same times). Not a defence against a writer that means harm,
// which could write anything into the store anyway.
class ContentHash {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const;

 private:
  void block(const unsigned char* p);
  std::uint64_t lanes_[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL,
                             0x082efa98ec4e6c89ULL};
  unsigned char tail_[32] = {};
  std::size_t tail_size_ = 0;
  std::uint64_t total_ = 0;
};
std::uint64_t content_hash(std::string_view bytes);

// Which file a path named, and its state: what is kept of a store between commands is
// used again only while the file on disk is still the same one, unchanged.
struct FileStamp {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = -1;
  std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct stat& st);

// The whole text of a store file, or none when the file does not exist.
// Errors: the data folder's, or the store's read text (also for invalid UTF-8).
// `stamp`: the file's state just before its text was read.
Result<std::optional<StoreText>> read_store_text(const StoreFile& store, FileStamp* stamp = nullptr);

// A store's content: what `missing()` gives when the file does not exist, else what
// `parse` makes of its text (which is valid UTF-8).
template <class Missing, class Parse>
auto load_store(const StoreFile& store, Missing missing, Parse parse) -> decltype(parse(std::string_view())) {
  auto text = read_store_text(store);
  if (!text) return fail(text.error());
  if (!*text) return missing();
  return parse((*text)->view());
}

// The whole text through the general record reader `read`, which finds and words a
// fault; both its faults and the JSON reader's stand under the store's parse message.
template <class Read>
auto parse_store_tree(const StoreFile& store, std::string_view text, Read read)
    -> Result<typename decltype(read(std::declval<const json::Doc&>(), std::declval<const json::Json&>()))::value_type> {
  auto doc = json::parse(text, store_parse_options());
  if (!doc) return fail(doc.error().with_context(store.parse));
  auto r = read(*doc, doc->root);
  if (!r) return fail(Error(r.error()).context(store.parse));
  return std::move(*r);
}

// Buffered output of a save.
class Sink {
 public:
  // Room past the buffer for what a writer appends before it spills: the text then stays
  // where it was first made instead of growing into a copy twice its size.
  explicit Sink(int fd) : fd_(fd) { buf_.reserve(kBuffer + kBuffer / 16); }
  void append(std::string_view s);
  // The text not yet written out: a writer may append to it itself, calling spill() often
  // enough that it never holds much more than a buffer's worth.
  std::string& text() { return buf_; }
  void spill() {
    if (buf_.size() >= kBuffer) flush();
  }
  bool flush();
  int error() const { return errno_; }
  // The digest of every byte written so far.
  std::uint64_t written_hash() const { return hash_.value(); }

 private:
  ContentHash hash_;
  // A write call costs about as much as copying 100 KB into the page cache: a large store
  // goes out in few of them.
  static constexpr std::size_t kBuffer = 1 << 20;
  int fd_;
  std::string buf_;
  int errno_ = 0;
};

// Writes a new file beside `target`, flushes it to disk and renames it over `target`,
// so the previous content stays whole until the new one is complete. A symbolic link
// stays: the file it leads to is written (created when missing), and anything there but
// a regular file is refused. A failure removes the new file and is reported as
// `failure`, with the OS error as its cause.
// `written`: the new file's state once it is in place, `digest` its bytes' ContentHash.
Result<void> replace_file(const std::filesystem::path& target, const std::function<void(Sink&)>& produce,
                          const std::string& failure, FileStamp* written = nullptr, std::uint64_t* digest = nullptr);

// Saves a store: resolves the folder and replaces the file with what `produce` writes.
Result<void> write_store(const StoreFile& store, const std::function<void(Sink&)>& produce,
                         FileStamp* written = nullptr, std::uint64_t* digest = nullptr);

// Whether the file at `path` is now the one of `stamp` with the bytes of `digest`
// (false when it cannot be read).
bool file_still(const std::filesystem::path& path, const FileStamp& stamp, std::uint64_t digest);

}  // namespace corvane::local_storage
