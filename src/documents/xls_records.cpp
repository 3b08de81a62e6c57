#include "documents/xls_records.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "documents/file_access.hpp"
#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"
#include "support/unicode.hpp"

namespace corvane::documents::biff {

namespace {

constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kLastRegular = 0xFFFFFFFA;  // above: free, end, FAT and DIFAT markers

std::unexpected<Error> damaged(std::string_view what) {
  return fail(fmt::format("file danneggiato ({})", what));
}

// The compound-file container, read sector by sector from the file: sectors chained by
// the FAT, small streams in 64-byte sectors of the mini stream chained by the mini FAT.
// Nothing is read that the workbook stream does not need, and no sector twice in a chain.
struct Cfb {
  const DocumentFile& file;
  std::size_t sector = 512;
  std::vector<std::uint32_t> fat;

  std::uint64_t offset(std::uint32_t s) const { return (std::uint64_t(s) + 1) * sector; }
  bool in_file(std::uint32_t s) const { return offset(s) + sector <= file.size(); }

  Result<void> read(std::uint64_t at, char* out, std::size_t n) const {
    if (auto ok = check_read_deadline(); !ok) return ok;
    if (auto ok = file.read_at(at, out, n); !ok) return damaged(ok.error().message());
    return {};
  }

  // The sectors of a chain, in order, until its end marker or until they hold `limit`
  // bytes. A sector named twice (a loop) or one past the file is a damaged file.
  Result<std::vector<std::uint32_t>> chain(std::uint32_t start, std::uint64_t limit) const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen(fat.size());
    for (std::uint32_t s = start; s != kEnd && std::uint64_t(out.size()) * sector < limit; s = fat[s]) {
      if (s >= fat.size() || seen[s]) return damaged("catena di settori non valida");
      seen[s] = true;
      if (!in_file(s)) return damaged("settore oltre la fine del file");
      out.push_back(s);
    }
    return out;
  }

  // The bytes of those sectors, back to back.
  Result<std::string> bytes(const std::vector<std::uint32_t>& sectors) const {
    std::string out(sectors.size() * sector, '\0');
    for (std::size_t i = 0; i < sectors.size(); ++i)
      if (auto ok = read(offset(sectors[i]), out.data() + i * sector, sector); !ok) return fail(ok.error());
    return out;
  }
};

// What the container's header says of it, once its signature and sector size are checked.
struct Header {
  unsigned shift = 9;
  std::uint32_t dir_start = 0, cutoff = 0, minifat_start = 0, difat_start = 0, fat_sectors = 0;
  std::uint64_t file_sectors = 0;
  std::vector<std::uint32_t> difat;  // the header's 109 entries
};

Result<Header> read_header(const DocumentFile& file, Cfb& cfb) {
  const std::uint64_t size = file.size();
  std::string header(std::size_t(std::min<std::uint64_t>(size, 512)), '\0');
  if (auto ok = file.read_at(0, header.data(), header.size()); !ok) return damaged(ok.error().message());
  if (header.size() < 512 || header.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    // Excel 2.x to 4.x wrote a bare BIFF stream without a container.
    if (header.size() >= 4 && header[0] == 0x09 && (header[1] == 0x00 || header[1] == 0x02 || header[1] == 0x04))
      return fail("formato Excel 2.x-4.x non supportato");
    return fail("non è un file Excel 97-2003 (intestazione CFBF non valida)");
  }
  Header h;
  h.shift = u16(header, 0x1E);
  if (h.shift != 9 && h.shift != 12) return damaged("dimensione dei settori non valida");
  cfb.sector = std::size_t(1) << h.shift;
  h.dir_start = u32(header, 0x30);
  h.cutoff = u32(header, 0x38);
  h.minifat_start = u32(header, 0x3C);
  h.difat_start = u32(header, 0x44);
  // A FAT describes the sectors of the file: more FAT sectors than that describe none.
  h.file_sectors = size / cfb.sector > 0 ? size / cfb.sector - 1 : 0;
  const std::uint64_t per_sector = cfb.sector / 4;
  h.fat_sectors =
      std::uint32_t(std::min<std::uint64_t>(u32(header, 0x2C), (h.file_sectors + per_sector - 1) / per_sector));
  for (int i = 0; i < 109; ++i) h.difat.push_back(u32(header, 0x4C + 4 * i));
  return h;
}

// The DIFAT's own sectors after the header's entries, then the FAT sectors they name.
Result<void> read_fat(Cfb& cfb, Header& h) {
  std::vector<bool> seen(h.file_sectors);
  std::string block(cfb.sector, '\0');
  for (std::uint32_t s = h.difat_start; s <= kLastRegular && h.difat.size() < h.fat_sectors;) {
    if (!cfb.in_file(s) || seen[s]) return damaged("DIFAT non valida");
    seen[s] = true;
    if (auto ok = cfb.read(cfb.offset(s), block.data(), cfb.sector); !ok) return ok;
    for (std::size_t k = 0; k + 4 < cfb.sector; k += 4) h.difat.push_back(u32(block, k));
    s = u32(block, cfb.sector - 4);
  }
  for (std::uint32_t i = 0; i < h.fat_sectors && i < h.difat.size(); ++i) {
    if (h.difat[i] > kLastRegular || !cfb.in_file(h.difat[i])) return damaged("FAT oltre la fine del file");
    if (auto ok = cfb.read(cfb.offset(h.difat[i]), block.data(), cfb.sector); !ok) return ok;
    for (std::size_t k = 0; k < cfb.sector; k += 4) cfb.fat.push_back(u32(block, k));
  }
  return {};
}

struct Entry {
  std::uint32_t start;
  std::uint64_t size;
};
struct Streams {
  Entry root, workbook;
};

// The root entry (the mini stream's sectors) and the workbook stream ("Workbook", else the
// older "Book"), from the directory.
Result<Streams> find_streams(const Cfb& cfb, const Header& h, std::uint64_t size) {
  std::optional<Entry> root, workbook, book;
  auto dir = cfb.chain(h.dir_start, size);
  if (!dir) return fail(dir.error());
  // One sector at a time: a directory may be as long as the file.
  std::string entries(cfb.sector, '\0');
  for (std::uint32_t s : *dir) {
    if (auto ok = cfb.read(cfb.offset(s), entries.data(), cfb.sector); !ok) return fail(ok.error());
    for (std::size_t at = 0; at + 128 <= entries.size(); at += 128) {
      std::size_t name_len = u16(entries, at + 0x40);
      std::uint8_t type = std::uint8_t(entries[at + 0x42]);
      std::string name;
      for (std::size_t k = 0; k + 2 < name_len && k < 64; k += 2) {
        std::uint16_t c = u16(entries, at + k);
        name += c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + 32 : c) : '?';
      }
      // Version 3 files keep only the low 32 bits of a stream size.
      Entry e{u32(entries, at + 0x74),
              h.shift == 9 ? u32(entries, at + 0x78)
                           : u32(entries, at + 0x78) | std::uint64_t(u32(entries, at + 0x7C)) << 32};
      if (type == 5 && !root) root = e;
      else if (type == 2 && name == "workbook" && !workbook) workbook = e;
      else if (type == 2 && name == "book" && !book) book = e;
    }
  }
  if (!workbook) workbook = book;
  if (!root || !workbook) return fail("il file non contiene una cartella di lavoro");
  return Streams{*root, *workbook};
}

// A stream below the cutoff lies in 64-byte sectors of the mini stream, chained by the mini FAT.
Result<std::string> mini_stream_bytes(const Cfb& cfb, const Header& h, const Streams& st, std::uint64_t size) {
  auto mini = cfb.chain(st.root.start, st.root.size);
  if (!mini) return fail(mini.error());
  auto minifat = cfb.chain(h.minifat_start, size);
  if (!minifat) return fail(minifat.error());
  const std::uint64_t mini_bytes = std::uint64_t(mini->size()) * cfb.sector;
  const std::uint64_t minifat_entries = std::uint64_t(minifat->size()) * cfb.sector / 4;
  std::string out;
  std::vector<std::uint32_t> seen;
  for (std::uint32_t s = st.workbook.start; s != kEnd && out.size() < st.workbook.size;) {
    if (s >= minifat_entries || std::uint64_t(s) * 64 + 64 > mini_bytes ||
        std::find(seen.begin(), seen.end(), s) != seen.end())
      return damaged("catena del mini flusso non valida");
    seen.push_back(s);
    const std::uint64_t at = std::uint64_t(s) * 64;
    std::string piece(64, '\0');
    if (auto ok = cfb.read(cfb.offset((*mini)[at / cfb.sector]) + at % cfb.sector, piece.data(), 64); !ok)
      return fail(ok.error());
    out += piece;
    const std::uint64_t entry = std::uint64_t(s) * 4;
    std::string next(4, '\0');
    if (auto ok = cfb.read(cfb.offset((*minifat)[entry / cfb.sector]) + entry % cfb.sector, next.data(), 4); !ok)
      return fail(ok.error());
    s = u32(next, 0);
  }
  return out;
}

}  // namespace

Result<std::string> workbook_stream(const DocumentFile& file) {
  const std::uint64_t size = file.size();
  Cfb cfb{file};
  auto header = read_header(file, cfb);
  if (!header) return fail(header.error());
  if (auto ok = read_fat(cfb, *header); !ok) return fail(ok.error());
  auto streams = find_streams(cfb, *header, size);
  if (!streams) return fail(streams.error());
  const Entry& workbook = streams->workbook;
  if (workbook.size > size) return damaged("flusso più lungo del file");
  // The stream is held whole while the sheets are read.
  if (workbook.size > kMaxDocumentText) return fail(document_file_too_large(kMaxDocumentText));

  std::string out;
  if (workbook.size >= header->cutoff) {
    auto sectors = cfb.chain(workbook.start, workbook.size);
    if (!sectors) return fail(sectors.error());
    auto data = cfb.bytes(*sectors);
    if (!data) return fail(data.error());
    out = std::move(*data);
  } else {
    auto data = mini_stream_bytes(cfb, *header, *streams, size);
    if (!data) return fail(data.error());
    out = std::move(*data);
  }
  if (out.size() < workbook.size) return damaged("flusso della cartella di lavoro troncato");
  out.resize(workbook.size);
  return out;
}

bool Records::next(Record& r) {
  if (at_ + 4 > s_.size()) return false;
  std::uint16_t type = u16(s_, at_), len = u16(s_, at_ + 2);
  if (at_ + 4 + len > s_.size()) return false;
  r = {type, s_.substr(at_ + 4, len)};
  at_ += 4 + len;
  return true;
}

std::vector<std::string_view> Records::with_continues(const Record& r) {
  std::vector<std::string_view> pieces{r.data};
  while (at_ + 4 <= s_.size() && u16(s_, at_) == 0x003C) {
    std::uint16_t len = u16(s_, at_ + 2);
    if (at_ + 4 + len > s_.size()) break;
    pieces.push_back(s_.substr(at_ + 4, len));
    at_ += 4 + len;
  }
  return pieces;
}

namespace {
std::string iconv_name(unsigned id) {
  switch (id) {
    case 367: return "ASCII";
    case 1200: return "UTF-16LE";
    case 10000:
    case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    case 65001: return "UTF-8";
  }
  return fmt::format("CP{}", id);
}
}  // namespace

CodePage::CodePage(unsigned id) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(id).c_str());
  // An unknown code page reads as Windows Western, the most common one.
  if (cd == iconv_t(-1)) cd = iconv_open("UTF-8", "CP1252");
  iconv_ = cd == iconv_t(-1) ? nullptr : cd;
}

CodePage::~CodePage() {
  if (iconv_) iconv_close(iconv_t(iconv_));
}

std::string CodePage::decode(std::string_view bytes) const {
  std::string out;
  if (!iconv_) {
    for (unsigned char c : bytes) unicode::append_utf8(out, c < 0x80 ? c : 0xFFFD);
    return out;
  }
  iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  char buf[1024];
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof buf;
    std::size_t rc = iconv(iconv_t(iconv_), &in, &left, &o, &room);
    out.append(buf, std::size_t(o - buf));
    if (rc == std::size_t(-1) && errno != E2BIG) {
      // A byte the code page leaves undefined (or a cut multi-byte character).
      unicode::append_utf8(out, 0xFFFD);
      ++in;
      --left;
      iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

bool Cursor::step() {
  if (piece_ + 1 >= pieces_.size()) return false;
  ++piece_;
  at_ = 0;
  return true;
}

bool Cursor::bytes(std::size_t n, std::string& out) {
  while (n > 0) {
    if (at_ == pieces_[piece_].size() && !step()) return false;
    std::size_t take = std::min(n, pieces_[piece_].size() - at_);
    out.append(pieces_[piece_].substr(at_, take));
    at_ += take;
    n -= take;
  }
  return true;
}

bool Cursor::skip(std::size_t n) {
  while (n > 0) {
    if (at_ == pieces_[piece_].size() && !step()) return false;
    std::size_t take = std::min(n, pieces_[piece_].size() - at_);
    at_ += take;
    n -= take;
  }
  return true;
}

bool Cursor::u8(std::uint8_t& v) {
  std::string b;
  if (!bytes(1, b)) return false;
  v = std::uint8_t(b[0]);
  return true;
}

bool Cursor::u16(std::uint16_t& v) {
  std::string b;
  if (!bytes(2, b)) return false;
  v = biff::u16(b, 0);
  return true;
}

bool Cursor::u32(std::uint32_t& v) {
  std::string b;
  if (!bytes(4, b)) return false;
  v = biff::u32(b, 0);
  return true;
}

std::optional<std::string> Cursor::biff8_string(int count_bytes) {
  std::uint8_t c8 = 0, flags = 0;
  std::uint16_t c16 = 0, runs = 0;
  std::uint32_t phonetic = 0;
  if (count_bytes == 1 ? !u8(c8) : !u16(c16)) return std::nullopt;
  std::size_t count = count_bytes == 1 ? c8 : c16;
  if (!u8(flags)) return std::nullopt;
  if ((flags & 0x08) && !u16(runs)) return std::nullopt;
  if ((flags & 0x04) && !u32(phonetic)) return std::nullopt;
  // UTF-16 code units first; a CONTINUE record inside them starts with a fresh option
  // byte that may switch between one and two bytes per unit.
  std::vector<char16_t> units;
  units.reserve(std::min<std::size_t>(count, 1 << 16));
  bool wide = flags & 0x01;
  while (units.size() < count) {
    if (at_ == pieces_[piece_].size()) {
      if (!step() || at_ == pieces_[piece_].size()) return std::nullopt;
      wide = pieces_[piece_][at_++] & 0x01;
    }
    std::string_view p = pieces_[piece_];
    if (wide) {
      if (at_ + 2 > p.size()) return std::nullopt;
      units.push_back(char16_t(biff::u16(p, at_)));
      at_ += 2;
    } else {
      units.push_back(char16_t(std::uint8_t(p[at_++])));
    }
  }
  if (!skip(std::size_t(runs) * 4) || !skip(phonetic)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    unicode::append_utf8(out, cp);
  }
  return out;
}

std::optional<std::string> Cursor::biff5_string(int count_bytes, const CodePage& cp) {
  std::uint8_t c8 = 0;
  std::uint16_t c16 = 0;
  if (count_bytes == 1 ? !u8(c8) : !u16(c16)) return std::nullopt;
  std::string raw;
  if (!bytes(count_bytes == 1 ? c8 : c16, raw)) return std::nullopt;
  return cp.decode(raw);
}

}  // namespace corvane::documents::biff
