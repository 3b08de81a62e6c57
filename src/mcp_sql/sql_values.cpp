/*
 * Turns the cells that db-lib hands back into JSON values. sql_type_name maps the server's wire
 * type code to a type word. convert_cell then picks a conversion by that word and, where one word
 * covers several layouts, by the client's native type or the buffer length. Buffers are copied
 * into db-lib's structs, exact decimals go through decimal_value, and dates count days from
 * 1900-01-01.
 */
#include "mcp_sql/sql_values.hpp"

#include <sybdb.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include <date/date.h>
#include <fmt/format.h>

#include "support/ids.hpp"
#include "support/unicode.hpp"

namespace corvane::mcp_sql {

// A code not listed falls back to "varchar", so its cells are converted as text.
std::string sql_type_name(int server_type) {
  switch (server_type) {
    case 0x1F: return "null";
    case 0x32: case 0x68: return "bit";
    case 0x30: case 0x34: case 0x38: case 0x7F: case 0x26: return "int";
    case 0x3A: case 0x3D: return "datetime";
    case 0x3B: case 0x3E: case 0x6D: return "float";
    case 0x3C: case 0x7A: case 0x6E: return "money";
    case 0x24: return "guid";
    case 0x6A: case 0x6C: case 0x37: case 0x3F: return "decimal";
    case 0x6F: return "datetimen";
    case 0x28: return "date";
    case 0x29: return "time";
    case 0x2A: return "datetime2";
    case 0x2B: return "datetimeoffset";
    case 0xA5: case 0xAD: case 0x25: case 0x2D: return "varbinary";
    case 0xA7: case 0xAF: case 0x27: case 0x2F: return "varchar";
    case 0xE7: case 0xEF: return "nvarchar";
    case 0xF1: return "xml";
    case 0xF0: return "udt";
    case 0x23: case 0x63: return "text";
    case 0x22: return "image";
    case 0x62: return "sql_variant";
    default: return "varchar";
  }
}

// Example: 0 gives "1900-01-01", 1 gives "1900-01-02" and -1 gives "1899-12-31".
std::string format_date(std::int32_t days_since_1900) {
  using namespace date;
  const sys_days d = sys_days(year(1900) / 1 / 1) + days(days_since_1900);
  const year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string format_time_ns(std::int64_t ns_of_day) {
  // Hours are not wrapped at 24. Example: 45,296,500,000,000 ns gives "12:34:56.500", and
  // 45,296,000,123,000 gives "12:34:56.000123".
  const std::int64_t secs = ns_of_day / 1'000'000'000;
  const std::int64_t frac = ns_of_day % 1'000'000'000;
  std::string out = fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  if (frac == 0) return out;
  if (frac % 1'000'000 == 0) return out + fmt::format(".{:03}", frac / 1'000'000);
  if (frac % 1'000 == 0) return out + fmt::format(".{:06}", frac / 1'000);
  return out + fmt::format(".{:09}", frac);
}

namespace {

template <class T>
T load(const unsigned char* data) {
  // memcpy reads the value whatever the alignment of the client's buffer.
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// The width comes from the native type, or from len for any other native type. A width other than
// 1, 2, 4 or 8 yields null.
json::Json integer_cell(int native_type, const unsigned char* data, int len) {
  int width = 0;
  switch (native_type) {
    case SYBINT1: width = 1; break;
    case SYBINT2: width = 2; break;
    case SYBINT4: width = 4; break;
    case SYBINT8: width = 8; break;
    default: width = len; break;
  }
  switch (width) {
    case 1: return static_cast<std::int64_t>(data[0]);  // tinyint is unsigned
    case 2: return static_cast<std::int64_t>(load<std::int16_t>(data));
    case 4: return static_cast<std::int64_t>(load<std::int32_t>(data));
    case 8: return load<std::int64_t>(data);
    default: return nullptr;
  }
}

// A decimal value given as its unscaled digits: a double when that is finite, else the text.
json::Json decimal_value(bool negative, unsigned __int128 magnitude, int scale) {
  // Example: magnitude 5 with scale 3. The digits "5" are padded to "0005" and the point goes
  // before the last three, giving "0.005", or "-0.005" when negative. from_chars then reads that
  // text as a double.
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (scale > 0) {
    if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<std::size_t>(scale + 1 - digits.size()), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  }
  if (negative) digits.insert(0, "-");
  double d = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ec == std::errc() && p == digits.data() + digits.size() && std::isfinite(d)) return d;
  return digits;
}

json::Json money_cell(int native_type, const unsigned char* data, int len) {
  if (native_type == SYBMONEY4 || len == 4) {
    const std::int64_t v = load<DBMONEY4>(data).mny4;
    // The 4-byte value is widened to 64 bits before it is negated, so the most negative value
    // cannot overflow. Example: 12345 becomes "1.2345".
    return decimal_value(v < 0, static_cast<unsigned __int128>(v < 0 ? -v : v), 4);
  }
  const DBMONEY m = load<DBMONEY>(data);
  // The high half is taken as unsigned 32 bits before the shift, so its sign bit does not spread
  // over the low half. The 128-bit negation gives even the most negative value a magnitude.
  const std::int64_t v = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.mnyhigh)) << 32) | m.mnylow);
  const unsigned __int128 mag = v < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(v))) : static_cast<unsigned __int128>(v);
  return decimal_value(v < 0, mag, 4);
}

json::Json numeric_cell(const unsigned char* data) {
  // Bytes of the magnitude by precision (sign byte included), as the client lays them out.
  static constexpr int bytes_per_prec[] = {1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  9,  9,
                                           10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
  const DBNUMERIC n = load<DBNUMERIC>(data);
  // A precision above 38 is read as 38, which keeps the table lookup in range. Byte 0 is the sign
  // and is skipped; the magnitude bytes that follow are read most significant first.
  const int prec = n.precision > 38 ? 38 : n.precision;
  unsigned __int128 mag = 0;
  for (int i = 1; i < bytes_per_prec[prec]; ++i) mag = (mag << 8) | n.array[i];
  // A sign byte of 1 marks the value negative; any other value counts as positive.
  return decimal_value(n.array[0] == 1, mag, n.scale);
}

json::Json datetime_cell(int native_type, const unsigned char* data, int len) {
  // A 4-byte buffer is taken as days plus minutes unless the native type is datetime2.
  if (native_type == SYBDATETIME4 || (native_type != SYBMSDATETIME2 && len == 4)) {
    const DBDATETIME4 d = load<DBDATETIME4>(data);
    return format_date(d.days) + " " + format_time_ns(static_cast<std::int64_t>(d.minutes) * 60'000'000'000);
  }
  // In this layout the time is counted in 100-nanosecond units.
  if (native_type == SYBMSDATETIME2 || native_type == SYBMSDATETIMEOFFSET || native_type == SYBMSDATE) {
    const DBDATETIMEALL d = load<DBDATETIMEALL>(data);
    return format_date(d.date) + " " + format_time_ns(static_cast<std::int64_t>(d.time) * 100);
  }
  const DBDATETIME d = load<DBDATETIME>(data);
  // 1/300 s ticks; the fraction is stated to the nanosecond.
  const std::int64_t ticks = d.dttime;
  // Splitting whole seconds from the remaining ticks keeps the fraction exact to the nanosecond.
  // Example: 301 ticks give 1 s plus 3,333,333 ns, printed "00:00:01.003333333".
  const std::int64_t ns = ticks / 300 * 1'000'000'000 + ticks % 300 * 1'000'000'000 / 300;
  return format_date(d.dtdays) + " " + format_time_ns(ns);
}

// Example: -330 gives "-05:30".
std::string offset_text(int minutes) {
  const char sign = minutes < 0 ? '-' : '+';
  const int m = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
}

std::string guid_text(const unsigned char* b) {
  // Little-endian first three groups, as the server stores them.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::string text_of(const unsigned char* data, int len) {
  return unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)));
}

}  // namespace

json::Json convert_cell(std::string_view word, int native_type, const unsigned char* data, int len) {
  // A null buffer becomes JSON null before any byte is read.
  if (data == nullptr) return nullptr;
  if (word == "null") return nullptr;
  if (word == "bit") return data[0] != 0;
  if (word == "int") return integer_cell(native_type, data, len);
  if (word == "float") {
    const double v = (native_type == SYBREAL || len == 4) ? static_cast<double>(load<float>(data)) : load<double>(data);
    // JSON has no infinity or NaN, so such a float becomes null.
    if (!std::isfinite(v)) return nullptr;
    return v;
  }
  if (word == "money") return money_cell(native_type, data, len);
  if (word == "decimal") return numeric_cell(data);
  if (word == "datetime" || word == "datetimen" || word == "datetime2") return datetime_cell(native_type, data, len);
  if (word == "date") return format_date(load<DBDATETIMEALL>(data).date);
  if (word == "time") return format_time_ns(static_cast<std::int64_t>(load<DBDATETIMEALL>(data).time) * 100);
  if (word == "datetimeoffset") {
    // The client keeps the UTC instant and the offset; the text shows the local time.
    const DBDATETIMEALL d = load<DBDATETIMEALL>(data);
    constexpr std::int64_t day = 86'400LL * 10'000'000;
    // Example: 23:00 UTC with offset +120 gives 25 hours. That rolls over to 01:00 on the next
    // day, written with "+02:00".
    std::int64_t units = static_cast<std::int64_t>(d.time) + static_cast<std::int64_t>(d.offset) * 60 * 10'000'000;
    std::int32_t days = d.date;
    while (units < 0) units += day, --days;
    while (units >= day) units -= day, ++days;
    return format_date(days) + "T" + format_time_ns(units * 100) + offset_text(d.offset);
  }
  // A buffer shorter than 16 bytes is kept as text rather than read as a GUID.
  if (word == "guid") return len >= 16 ? json::Json(guid_text(data)) : json::Json(text_of(data, len));
  if (word == "varbinary" || word == "image") {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)));
  }
  // Every other word, including the fallback "varchar", becomes text made into valid UTF-8.
  return text_of(data, len);
}

}  // namespace corvane::mcp_sql
