#include "documents/xls_records.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "documents/date_formats.hpp"
#include "documents/file_access.hpp"
#include "support/unicode.hpp"

namespace corvane::documents {

namespace {

std::uint16_t u16(std::string_view s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}
std::uint32_t u32(std::string_view s, std::size_t at) { return std::uint32_t(u16(s, at)) | std::uint32_t(u16(s, at + 2)) << 16; }

constexpr std::uint32_t kEnd = 0xFFFFFFFE;

// The compound file container (CFB) around the Workbook stream.
struct Cfb {
  std::string_view file;
  std::size_t sector = 512;
  std::vector<std::uint32_t> fat;

  // A chain of sectors from `start`, cut at `size` bytes; nullopt on a broken chain.
  std::optional<std::string> chain(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    std::size_t steps = 0;
    for (std::uint32_t s = start; s != kEnd && out.size() < size; s = fat[s]) {
      if (s >= fat.size() || ++steps > fat.size()) return std::nullopt;
      std::size_t at = (std::size_t(s) + 1) * sector;
      if (at + sector > file.size()) return std::nullopt;
      out.append(file.substr(at, sector));
    }
    if (out.size() < size) return std::nullopt;
    out.resize(size);
    return out;
  }
};

std::optional<std::string> workbook_stream(std::string_view file) {
  if (file.size() < 512 || file.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    return std::nullopt;
  Cfb cfb{file};
  unsigned shift = u16(file, 0x1E);
  if (shift != 9 && shift != 12) return std::nullopt;
  cfb.sector = std::size_t(1) << shift;
  std::uint32_t fat_sectors = u32(file, 0x2C), dir_start = u32(file, 0x30), cutoff = u32(file, 0x38);
  std::uint32_t minifat_start = u32(file, 0x3C), difat_start = u32(file, 0x44);
  std::vector<std::uint32_t> difat;
  for (int i = 0; i < 109; ++i) difat.push_back(u32(file, 0x4C + 4 * i));
  for (std::uint32_t s = difat_start, n = 0; s != kEnd && s < 0xFFFFFFFA && n < 1 << 20; ++n) {
    std::size_t at = (std::size_t(s) + 1) * cfb.sector;
    if (at + cfb.sector > file.size()) return std::nullopt;
    for (std::size_t k = 0; k + 4 < cfb.sector; k += 4) difat.push_back(u32(file, at + k));
    s = u32(file, at + cfb.sector - 4);
  }
  for (std::uint32_t i = 0; i < fat_sectors && i < difat.size(); ++i) {
    std::size_t at = (std::size_t(difat[i]) + 1) * cfb.sector;
    if (at + cfb.sector > file.size()) return std::nullopt;
    for (std::size_t k = 0; k < cfb.sector; k += 4) cfb.fat.push_back(u32(file, at + k));
  }
  // The directory's size is unknown up front: follow its chain to the end.
  std::string dir;
  for (std::uint32_t s = dir_start, n = 0; s != kEnd; s = cfb.fat[s], ++n) {
    if (s >= cfb.fat.size() || n > cfb.fat.size()) return std::nullopt;
    std::size_t at = (std::size_t(s) + 1) * cfb.sector;
    if (at + cfb.sector > file.size()) return std::nullopt;
    dir.append(file.substr(at, cfb.sector));
  }
  std::optional<std::pair<std::uint32_t, std::uint64_t>> root, book;
  for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
    std::size_t name_len = u16(dir, at + 0x40);
    std::uint8_t type = std::uint8_t(dir[at + 0x42]);
    std::string name;
    for (std::size_t k = 0; k + 2 < name_len && k < 64; k += 2) name += char(u16(dir, at + k) & 0x7F);
    std::pair<std::uint32_t, std::uint64_t> entry{u32(dir, at + 0x74), u32(dir, at + 0x78)};
    if (type == 5) root = entry;
    else if (type == 2 && name == "Workbook") book = entry;
  }
  if (!root || !book) return std::nullopt;
  if (book->second >= cutoff) return cfb.chain(book->first, book->second);
  // Small streams live in the mini stream, in 64-byte sectors chained by the mini FAT.
  auto mini = cfb.chain(root->first, root->second);
  std::string minifat_bytes;
  for (std::uint32_t s = minifat_start, n = 0; s != kEnd; s = cfb.fat[s], ++n) {
    if (s >= cfb.fat.size() || n > cfb.fat.size()) return std::nullopt;
    std::size_t at = (std::size_t(s) + 1) * cfb.sector;
    if (at + cfb.sector > file.size()) return std::nullopt;
    minifat_bytes.append(file.substr(at, cfb.sector));
  }
  if (!mini) return std::nullopt;
  std::string out;
  for (std::uint32_t s = book->first, n = 0; s != kEnd && out.size() < book->second; ++n) {
    if (std::size_t(s) * 4 + 4 > minifat_bytes.size() || n > minifat_bytes.size()) return std::nullopt;
    if (std::size_t(s) * 64 + 64 > mini->size()) return std::nullopt;
    out.append(mini->substr(std::size_t(s) * 64, 64));
    s = u32(minifat_bytes, std::size_t(s) * 4);
  }
  if (out.size() < book->second) return std::nullopt;
  out.resize(book->second);
  return out;
}

struct Record {
  std::uint16_t type;
  std::string_view data;
};

// A BIFF8 string with a character count of `count_bytes` (1 or 2) at `at`.
std::optional<std::string> biff_string(std::string_view d, std::size_t at, int count_bytes) {
  if (at + count_bytes + 1 > d.size()) return std::nullopt;
  std::size_t count = count_bytes == 1 ? std::uint8_t(d[at]) : u16(d, at);
  at += count_bytes;
  std::uint8_t flags = std::uint8_t(d[at++]);
  if (flags & 0x08) at += 2;  // rich-text runs follow the text
  if (flags & 0x04) at += 4;  // phonetic data follows the text
  std::string out;
  if (flags & 0x01) {
    if (at + 2 * count > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      char32_t cp = u16(d, at + 2 * i);
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
        char32_t lo = u16(d, at + 2 * i + 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
      unicode::append_utf8(out, cp);
    }
  } else {
    if (at + count > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) unicode::append_utf8(out, std::uint8_t(d[at + i]));
  }
  return out;
}

std::optional<CellError> error_of(std::uint8_t code) {
  switch (code) {
    case 0x00: return CellError::Null;
    case 0x07: return CellError::Div0;
    case 0x0F: return CellError::Value;
    case 0x17: return CellError::Ref;
    case 0x1D: return CellError::Name;
    case 0x24: return CellError::Num;
    case 0x2A: return CellError::NA;
    case 0x2B: return CellError::GettingData;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::vector<SparseCell>>> xls_record_cells(const std::string& path,
                                                                     const std::vector<std::string>& sheet_names) {
  auto file = read_whole_file(path);
  if (!file) return std::nullopt;
  auto stream = workbook_stream(*file);
  if (!stream) return std::nullopt;
  std::string_view s = *stream;

  auto records_from = [&](std::size_t at, auto&& each) -> bool {
    while (at + 4 <= s.size()) {
      std::uint16_t type = u16(s, at), len = u16(s, at + 2);
      if (at + 4 + len > s.size()) return false;
      std::string_view data = s.substr(at + 4, len);
      std::size_t next = at + 4 + len;
      std::optional<Record> following;
      if (next + 4 <= s.size() && next + 4 + u16(s, next + 2) <= s.size())
        following = Record{u16(s, next), s.substr(next + 4, u16(s, next + 2))};
      if (!each(Record{type, data}, following)) return true;
      at = next;
    }
    return false;
  };

  // Globals: BIFF8 check, no encryption, sheet offsets, and the XFs that show dates.
  std::vector<std::pair<std::string, std::uint32_t>> sheets;
  std::vector<unsigned> xf_formats;
  std::unordered_map<unsigned, bool> custom;
  bool biff8 = false, encrypted = false;
  bool ended = records_from(0, [&](const Record& r, const std::optional<Record>&) {
    switch (r.type) {
      case 0x0809: biff8 = r.data.size() >= 4 && u16(r.data, 0) == 0x0600; break;
      case 0x002F: encrypted = true; break;
      case 0x0085:
        if (r.data.size() >= 6 && r.data[5] == 0) {
          if (auto name = biff_string(r.data, 6, 1)) sheets.push_back({*name, u32(r.data, 0)});
        } else if (r.data.size() < 6) {
          biff8 = false;
        }
        break;
      case 0x041E:
        if (r.data.size() >= 2)
          if (auto code = biff_string(r.data, 2, 2)) custom[u16(r.data, 0)] = custom_date_format(*code);
        break;
      case 0x00E0:
        if (r.data.size() >= 4) xf_formats.push_back(u16(r.data, 2));
        break;
      case 0x000A: return false;
    }
    return true;
  });
  if (!ended || !biff8 || encrypted || sheets.size() != sheet_names.size()) return std::nullopt;
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].first != sheet_names[i]) return std::nullopt;
  auto is_date_xf = [&](unsigned xf) {
    if (xf >= xf_formats.size()) return false;
    auto it = custom.find(xf_formats[xf]);
    return it != custom.end() ? it->second : builtin_date_format(xf_formats[xf]);
  };

  std::vector<std::vector<SparseCell>> out(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto& cells = out[i];
    bool ok = records_from(sheets[i].second, [&](const Record& r, const std::optional<Record>& next) {
      if (r.type == 0x000A) return false;
      if (r.type == 0x0205 && r.data.size() >= 8) {
        std::uint32_t row = u16(r.data, 0), col = u16(r.data, 2);
        std::uint8_t value = std::uint8_t(r.data[6]);
        if (r.data[7]) {
          if (auto e = error_of(value)) cells.push_back({row, col, Cell{*e}});
        } else {
          cells.push_back({row, col, Cell{value != 0}});
        }
      } else if (r.type == 0x0006 && r.data.size() >= 20) {
        std::uint32_t row = u16(r.data, 0), col = u16(r.data, 2);
        std::string_view result = r.data.substr(6, 8);
        if (u16(result, 6) != 0xFFFF) {
          double d;
          std::memcpy(&d, result.data(), 8);
          cells.push_back({row, col, is_date_xf(u16(r.data, 4)) ? Cell{DateSerial{d}} : Cell{d}});
        } else {
          switch (std::uint8_t(result[0])) {
            case 0:  // the text follows in a STRING record
              if (next && next->type == 0x0207)
                if (auto text = biff_string(next->data, 0, 2)) cells.push_back({row, col, Cell{*text}});
              break;
            case 1: cells.push_back({row, col, Cell{result[2] != 0}}); break;
            case 2:
              if (auto e = error_of(std::uint8_t(result[2]))) cells.push_back({row, col, Cell{*e}});
              break;
            case 3: cells.push_back({row, col, Cell{std::string()}}); break;
          }
        }
      }
      return true;
    });
    if (!ok) return std::nullopt;
  }
  return out;
}

}  // namespace corvane::documents
