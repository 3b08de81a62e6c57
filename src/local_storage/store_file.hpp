#pragma once
// The data folder and the frame every store file shares: where it lies, what a
// missing file yields, how its text is read, and how a save replaces it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  return o;
}

// Resolved on every call (the folder may have been removed meanwhile) and created
// with its parents when missing.
Result<std::filesystem::path> get_data_dir();

// The path as the page receives it: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The whole text of a store file, or none when the file does not exist.
// Errors: the data folder's, or the store's read text (also for invalid UTF-8).
Result<std::optional<std::string>> read_store_text(const StoreFile& store);

// Buffered output of a save.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
  void append(std::string_view s);
  bool flush();
  int error() const { return errno_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;
  int fd_;
  std::string buf_;
  int errno_ = 0;
};

// Writes a new file beside `target`, flushes it to disk and renames it over `target`,
// so the previous content stays whole until the new one is complete. A symbolic link
// stays: the file it leads to is written (created when missing), and anything there but
// a regular file is refused. A failure removes the new file and is reported as
// `failure`, with the OS error as its cause.
Result<void> replace_file(const std::filesystem::path& target, const std::function<void(Sink&)>& produce,
                          const std::string& failure);

// Saves a store: resolves the folder and replaces the file with what `produce` writes.
Result<void> write_store(const StoreFile& store, const std::function<void(Sink&)>& produce);

}  // namespace corvane::local_storage
