#pragma once
// The pieces of an XLS file below the cells: the compound-file container around the
// workbook stream, the BIFF records in it (with their CONTINUE records) and the two
// string forms (Excel 97 UTF-16/Latin-1 strings, Excel 5/95 code-page strings).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace corvane::documents {
class DocumentFile;
}

namespace corvane::documents::biff {

inline std::uint16_t u16(std::string_view s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}
inline std::uint32_t u32(std::string_view s, std::size_t at) {
  return std::uint32_t(u16(s, at)) | std::uint32_t(u16(s, at + 2)) << 16;
}

// The workbook stream ("Workbook" of Excel 97 and later, "Book" of Excel 5/95) out of
// its container, read from the file sector by sector; the error says why there is none.
Result<std::string> workbook_stream(const DocumentFile& file);

struct Record {
  std::uint16_t type;
  std::string_view data;
};

// The records of a stream from an offset on, one at a time.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : s_(stream), at_(at) {}
  // False at the end of the stream, or when the next record is cut short.
  bool next(Record& r);
  // The record just read followed by its CONTINUE records (which are consumed).
  std::vector<std::string_view> with_continues(const Record& r);

 private:
  std::string_view s_;
  std::size_t at_;
};

// 8-bit text of Excel 5/95 files in the workbook's code page (CODEPAGE record).
class CodePage {
 public:
  explicit CodePage(unsigned id);
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage();
  // UTF-8; bytes the code page does not define become U+FFFD.
  std::string decode(std::string_view bytes) const;

 private:
  void* iconv_;
};

// Reads across a record and its CONTINUE records as one run of bytes, except inside
// the characters of an Excel 97 string, where each new record repeats the option byte.
class Cursor {
 public:
  explicit Cursor(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  explicit Cursor(std::string_view data) : pieces_{data} {}

  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);
  bool u32(std::uint32_t& v);
  bool skip(std::size_t n);
  bool bytes(std::size_t n, std::string& out);
  // An Excel 97 string whose character count takes `count_bytes` bytes (1 or 2).
  std::optional<std::string> biff8_string(int count_bytes);
  // An Excel 5/95 string: a count of `count_bytes` bytes, then the bytes.
  std::optional<std::string> biff5_string(int count_bytes, const CodePage& cp);

 private:
  bool step();  // to the next piece; false when there is none
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0, at_ = 0;
};

}  // namespace corvane::documents::biff
