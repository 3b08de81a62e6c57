/*
 * Loads the memory store's JSON file into a padded buffer, parses it with simdjson On-Demand
 * straight into LocalMemory records, and writes records back as pretty JSON by replacing the file.
 * PaddedText owns the buffer whose view read_memory walks. read_memory hands each conversation
 * object to read_conversation, which hands each message to read_message, and each of these tracks
 * the keys it has met in a bitmask through once. write_memory builds the text in a reused string
 * and calls a flush callback; save_memory points that callback at write_all on a temporary file,
 * then fsyncs it, renames it over the target and fsyncs the folder. Every failure goes through
 * refuse, so nothing here returns an error.
 */
#include "store_reference.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace bench::reference {

namespace {

namespace ls = corvane::local_storage;
namespace od = simdjson::ondemand;

// Prints the cause and exits with status 1, so callers never see a partial result.
[[noreturn]] void refuse(const char* what) {
  std::fprintf(stderr, "reference: %s\n", what);
  std::exit(1);
}

// A file's whole text with simdjson's padding after it, in large pages where they are offered.
class PaddedText {
 public:
  // The file is copied into a private anonymous mapping rather than mapped itself, so the padding
  // after the text is zero-filled memory that belongs to this buffer.
  explicit PaddedText(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) refuse("cannot open the store");
    size_ = static_cast<std::size_t>(st.st_size);
    // For example, a 25,000,000-byte file maps 25,000,000 + SIMDJSON_PADDING bytes, since simdjson
    // may read past the end of the text.
    mapped_ = size_ + simdjson::SIMDJSON_PADDING;
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) refuse("no memory");
    ::madvise(p, mapped_, MADV_HUGEPAGE);
    text_ = static_cast<char*>(p);
    // read may return fewer bytes than asked, so it loops up to the size from fstat; a file that
    // shrank since then reads 0 and is refused.
    for (std::size_t got = 0; got < size_;) {
      ssize_t n = ::read(fd, text_ + got, size_ - got);
      if (n <= 0) refuse("cannot read the store");
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~PaddedText() { ::munmap(text_, mapped_); }
  PaddedText(const PaddedText&) = delete;
  PaddedText& operator=(const PaddedText&) = delete;
  // The length is the text and the capacity is the whole mapping, which tells simdjson the padding
  // is there.
  simdjson::padded_string_view view() const { return simdjson::padded_string_view(text_, size_, mapped_); }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// A field seen once: a repeated key is refused, as the store's reader refuses it.
void once(unsigned& seen, unsigned bit) {
  // Bit 1 set twice, for example "role" given twice, refuses on the second sight.
  if (seen & bit) refuse("a key given twice");
  seen |= bit;
}

// A value that is not a string throws simdjson_error, which read_memory turns into refuse.
ls::UtcTime date(od::value v) {
  auto t = ls::parse_rfc3339(std::string_view(v.get_string()));
  if (!t) refuse("a date that is not RFC 3339");
  return *t;
}

// Keys may come in any order. Bits 1 (role) and 2 (content) are required; hidden and timestamp
// keep what m already held when absent. For example, role and hidden only give seen 5, and 5 & 3
// is 1, so the message is refused.
void read_message(od::object o, ls::MemoryMessage& m) {
  unsigned seen = 0;
  for (auto f : o) {
    const std::string_view k = f.unescaped_key();
    od::value v = f.value();
    if (k == "role") {
      once(seen, 1);
      m.role = std::string_view(v.get_string());
    } else if (k == "content") {
      once(seen, 2);
      m.content = std::string_view(v.get_string());
    } else if (k == "hidden") {
      once(seen, 4);
      m.hidden = bool(v.get_bool());
    } else if (k == "timestamp") {
      once(seen, 8);
      // null clears the timestamp; any other non-string value throws from get_string.
      if (v.is_null()) {
        m.timestamp.reset();
      } else {
        m.timestamp = std::string(std::string_view(v.get_string()));
      }
    }
  }
  if ((seen & 3) != 3) refuse("a message without role or content");
}

// Mask 31 requires id, title, messages, created_at and updated_at; model (bit 32) may be absent. A
// missing updated_at leaves seen at 15 and is refused.
void read_conversation(od::object o, ls::ConversationEntry& c) {
  unsigned seen = 0;
  for (auto f : o) {
    const std::string_view k = f.unescaped_key();
    od::value v = f.value();
    if (k == "id") {
      once(seen, 1);
      c.id = std::string_view(v.get_string());
    } else if (k == "title") {
      once(seen, 2);
      c.title = std::string_view(v.get_string());
    } else if (k == "messages") {
      once(seen, 4);
      // Each message is appended first and then filled in place.
      for (auto m : v.get_array()) read_message(m.get_object(), c.messages.emplace_back());
    } else if (k == "created_at") {
      once(seen, 8);
      c.created_at = date(v);
    } else if (k == "updated_at") {
      once(seen, 16);
      c.updated_at = date(v);
    } else if (k == "model") {
      once(seen, 32);
      if (v.is_null()) {
        c.model.reset();
      } else {
        c.model = std::string(std::string_view(v.get_string()));
      }
    }
  }
  if ((seen & 31) != 31) refuse("a conversation without a required key");
}

// The text into the records. The parser's nesting limit is the store's (128 levels).
ls::LocalMemory read_memory(const PaddedText& text) {
  od::parser parser;
  // The capacity is the text's length and the depth limit is 128; deeper nesting makes iteration
  // throw, and that is caught below.
  if (parser.allocate(text.view().length(), 128) != simdjson::SUCCESS) refuse("no memory for the parser");
  ls::LocalMemory m;
  // The On-Demand getters are used without error checks, so they throw simdjson_error; this single
  // catch turns every parse or type fault into refuse with its message.
  try {
    od::document doc = parser.iterate(text.view());
    unsigned seen = 0;
    for (auto f : doc.get_object()) {
      const std::string_view k = f.unescaped_key();
      od::value v = f.value();
      if (k == "version") {
        once(seen, 1);
        const std::uint64_t n = v.get_uint64();
        // 4294967296 and above are refused rather than truncated to 32 bits.
        if (n > 0xFFFFFFFFu) refuse("a version out of range");
        m.version = static_cast<std::uint32_t>(n);
      } else if (k == "conversations") {
        once(seen, 2);
        for (auto c : v.get_array()) read_conversation(c.get_object(), m.conversations.emplace_back());
      }
    }
    if (seen != 3) refuse("a memory without version or conversations");
    // Only a document consumed to its end reports OUT_OF_BOUNDS; anything else means text follows
    // the top-level object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) refuse("text after the value");
  } catch (const simdjson::simdjson_error& e) {
    refuse(e.what());
  }
  return m;
}

// The pretty form, as the store writes it, into `out`; `flush` empties `out` whenever it
// has grown past a buffer's worth.
template <class Flush>
void write_memory(const ls::LocalMemory& m, std::string& out, Flush&& flush) {
  // This is the 1 MiB size at which the caller's flush is asked to empty out.
  constexpr std::size_t kBuffer = 1 << 20;
  const auto text = corvane::json::write_checked_string;  // the reader checked the UTF-8
  // Optional strings become a JSON string or the literal null.
  auto text_or_null = [&](const std::optional<std::string>& s) {
    if (s) {
      text(out, *s);
    } else {
      out += "null";
    }
  };
  out += "{\n  \"version\": ";
  out += std::to_string(m.version);
  out += ",\n  \"conversations\": [";
  for (std::size_t i = 0; i < m.conversations.size(); ++i) {
    const ls::ConversationEntry& c = m.conversations[i];
    // Only the first element is written without a leading comma.
    out += i ? ",\n    {\n      \"id\": " : "\n    {\n      \"id\": ";
    text(out, c.id);
    out += ",\n      \"title\": ";
    text(out, c.title);
    out += ",\n      \"messages\": [";
    for (std::size_t k = 0; k < c.messages.size(); ++k) {
      const ls::MemoryMessage& msg = c.messages[k];
      out += k ? ",\n        {\n          \"role\": " : "\n        {\n          \"role\": ";
      text(out, msg.role);
      out += ",\n          \"content\": ";
      text(out, msg.content);
      out += msg.hidden ? ",\n          \"hidden\": true,\n          \"timestamp\": "
                        : ",\n          \"hidden\": false,\n          \"timestamp\": ";
      text_or_null(msg.timestamp);
      out += "\n        }";
      // The check runs only after each message, so out can grow past kBuffer by up to one
      // message's text before it is flushed.
      if (out.size() >= kBuffer) flush();
    }
    // An empty array is written as "[]" on one line; a non-empty one gets its closing bracket on
    // its own line.
    out += c.messages.empty() ? "],\n      \"created_at\": " : "\n      ],\n      \"created_at\": ";
    text(out, ls::format_rfc3339(c.created_at));
    out += ",\n      \"updated_at\": ";
    text(out, ls::format_rfc3339(c.updated_at));
    out += ",\n      \"model\": ";
    text_or_null(c.model);
    out += "\n    }";
  }
  out += m.conversations.empty() ? "]\n}" : "\n  ]\n}";
  // The final flush writes whatever is left, even when no earlier flush happened.
  flush();
}

// Loops over partial writes; a return of 0 or an error, EINTR included, refuses.
void write_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) refuse("cannot write");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ls::LocalMemory load_memory(const std::string& path) {
  // The mapped text is unmapped when this function returns.
  PaddedText text(path.c_str());
  return read_memory(text);
}

void save_memory(const ls::LocalMemory& m, const std::string& dir, const std::string& path) {
  // The temporary file sits beside the target, so the rename stays within one folder.
  const std::string tmp = path + ".reference.tmp";
  // With O_EXCL, a leftover temporary file makes the save refuse instead of writing into it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) refuse("cannot create the new file");
  std::string out;
  out.reserve((1 << 20) + (1 << 16));
  write_memory(m, out, [&] {
    write_all(fd, out);
    out.clear();
  });
  // The data is fsynced before the rename, so the name never points at unflushed bytes.
  if (::fsync(fd) != 0 || ::close(fd) != 0) refuse("cannot flush the new file");
  if (::rename(tmp.c_str(), path.c_str()) != 0) refuse("cannot rename the new file");
  // Fsyncing the folder makes the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) refuse("cannot flush the folder");
  ::close(dfd);
}

}  // namespace bench::reference
