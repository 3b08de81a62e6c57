#include "documents/xls_records.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "support/unicode.hpp"

namespace corvane::documents::biff {

namespace {

constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kLastRegular = 0xFFFFFFFA;  // above: free, end, FAT and DIFAT markers

std::unexpected<Error> damaged(std::string_view what) {
  return fail(fmt::format("file danneggiato ({})", what));
}

// The compound-file container: sectors chained by the FAT, small streams in 64-byte
// sectors of the mini stream chained by the mini FAT.
struct Cfb {
  std::string_view file;
  std::size_t sector = 512;
  std::vector<std::uint32_t> fat;

  // The sectors of a chain, whole, until its end marker; every step is checked, so a
  // loop or a sector past the file ends the chain as damaged.
  Result<std::string> chain(std::uint32_t start, std::uint64_t limit) const {
    std::string out;
    std::size_t steps = 0;
    for (std::uint32_t s = start; s != kEnd && out.size() < limit; s = fat[s]) {
      if (s >= fat.size() || ++steps > fat.size()) return damaged("catena di settori non valida");
      std::size_t at = (std::size_t(s) + 1) * sector;
      if (at + sector > file.size()) return damaged("settore oltre la fine del file");
      out.append(file.substr(at, sector));
    }
    return out;
  }
};

}  // namespace

Result<std::string> workbook_stream(std::string_view file) {
  if (file.size() < 512 || file.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    // Excel 2.x to 4.x wrote a bare BIFF stream without a container.
    if (file.size() >= 4 && file[0] == 0x09 && (file[1] == 0x00 || file[1] == 0x02 || file[1] == 0x04))
      return fail("formato Excel 2.x-4.x non supportato");
    return fail("non è un file Excel 97-2003 (intestazione CFBF non valida)");
  }
  Cfb cfb{file};
  unsigned shift = u16(file, 0x1E);
  if (shift != 9 && shift != 12) return damaged("dimensione dei settori non valida");
  cfb.sector = std::size_t(1) << shift;
  const std::uint32_t fat_sectors = u32(file, 0x2C), dir_start = u32(file, 0x30), cutoff = u32(file, 0x38);
  const std::uint32_t minifat_start = u32(file, 0x3C), difat_start = u32(file, 0x44);
  std::vector<std::uint32_t> difat;
  for (int i = 0; i < 109; ++i) difat.push_back(u32(file, 0x4C + 4 * i));
  for (std::uint32_t s = difat_start, n = 0; s <= kLastRegular && difat.size() < fat_sectors; ++n) {
    std::size_t at = (std::size_t(s) + 1) * cfb.sector;
    if (at + cfb.sector > file.size() || n > file.size() / cfb.sector) return damaged("DIFAT non valida");
    for (std::size_t k = 0; k + 4 < cfb.sector; k += 4) difat.push_back(u32(file, at + k));
    s = u32(file, at + cfb.sector - 4);
  }
  for (std::uint32_t i = 0; i < fat_sectors && i < difat.size(); ++i) {
    std::size_t at = (std::size_t(difat[i]) + 1) * cfb.sector;
    if (difat[i] > kLastRegular || at + cfb.sector > file.size()) return damaged("FAT oltre la fine del file");
    for (std::size_t k = 0; k < cfb.sector; k += 4) cfb.fat.push_back(u32(file, at + k));
  }
  auto dir = cfb.chain(dir_start, file.size());
  if (!dir) return fail(dir.error());

  struct Entry {
    std::uint32_t start;
    std::uint64_t size;
  };
  std::optional<Entry> root, workbook, book;
  for (std::size_t at = 0; at + 128 <= dir->size(); at += 128) {
    std::size_t name_len = u16(*dir, at + 0x40);
    std::uint8_t type = std::uint8_t((*dir)[at + 0x42]);
    std::string name;
    for (std::size_t k = 0; k + 2 < name_len && k < 64; k += 2) {
      std::uint16_t c = u16(*dir, at + k);
      name += c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + 32 : c) : '?';
    }
    // Version 3 files keep only the low 32 bits of a stream size.
    Entry e{u32(*dir, at + 0x74), shift == 9 ? u32(*dir, at + 0x78) : u32(*dir, at + 0x78) | std::uint64_t(u32(*dir, at + 0x7C)) << 32};
    if (type == 5 && !root) root = e;
    else if (type == 2 && name == "workbook" && !workbook) workbook = e;
    else if (type == 2 && name == "book" && !book) book = e;
  }
  if (!workbook) workbook = book;
  if (!root || !workbook) return fail("il file non contiene una cartella di lavoro");
  if (workbook->size > file.size()) return damaged("flusso più lungo del file");

  std::string out;
  if (workbook->size >= cutoff) {
    auto s = cfb.chain(workbook->start, workbook->size);
    if (!s) return fail(s.error());
    out = std::move(*s);
  } else {
    auto mini = cfb.chain(root->start, root->size);
    if (!mini) return fail(mini.error());
    auto minifat = cfb.chain(minifat_start, file.size());
    if (!minifat) return fail(minifat.error());
    std::size_t steps = 0;
    for (std::uint32_t s = workbook->start; s != kEnd && out.size() < workbook->size;
         s = u32(*minifat, std::size_t(s) * 4)) {
      if (std::size_t(s) * 4 + 4 > minifat->size() || ++steps > minifat->size() / 4 ||
          std::size_t(s) * 64 + 64 > mini->size())
        return damaged("catena del mini flusso non valida");
      out.append(mini->substr(std::size_t(s) * 64, 64));
    }
  }
  if (out.size() < workbook->size) return damaged("flusso della cartella di lavoro troncato");
  out.resize(workbook->size);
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
