/*
 * Checks how raw cell bytes from db-lib become JSON values and how wire type codes are named. Each
 * case gives a type word, a native type and bytes built by copying a db-lib struct or a number,
 * then compares the dumped JSON with the expected value. A null data pointer stands for SQL NULL
 * whatever the type, so an empty cell is handed a pointer to a zero byte instead.
 */
#include <gtest/gtest.h>
#include <sybdb.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mcp_sql/sql_values.hpp"
#include "support/json.hpp"

using corvane::json::Json;
using corvane::mcp_sql::convert_cell;
using corvane::mcp_sql::sql_type_name;

namespace {

// Copies the object representation of v, in host byte order, to serve as the cell bytes.
template <class T>
std::vector<unsigned char> bytes_of(const T& v) {
  std::vector<unsigned char> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// One conversion case: a label for the failure trace, the type word and native type passed to
// convert_cell, the cell bytes and the expected JSON.
struct Cell {
  const char* what;
  const char* word;
  int native;
  std::vector<unsigned char> data;
  Json expected;
};

// Builds the struct used for date, time, datetime2 and datetimeoffset cells; as the cases using
// sec show, time counts 100 ns units, and offset counts minutes.
DBDATETIMEALL dtall(std::int32_t date, std::uint64_t time, std::int16_t offset = 0) {
  DBDATETIMEALL d{};
  d.date = date;
  d.time = time;
  d.offset = offset;
  return d;
}

// The sign goes in the first array byte, 1 for negative, and the magnitude follows most
// significant byte first; the value read back is the magnitude divided by ten to the scale, so
// magnitude 5 with scale 4 gives 0.0005.
DBNUMERIC numeric(int precision, int scale, bool negative, std::vector<unsigned char> magnitude_be) {
  DBNUMERIC n{};
  n.precision = static_cast<unsigned char>(precision);
  n.scale = static_cast<unsigned char>(scale);
  n.array[0] = negative ? 1 : 0;
  std::memcpy(n.array + 1, magnitude_be.data(), magnitude_be.size());
  return n;
}

TEST(SqlValues, CellConversionTable) {
  // Days count from 1900-01-01, as the case with day -1 printing 1899-12-31 shows.
  constexpr std::int32_t d2023 = 45000;  // 2023-03-17
  // One second in the 100 ns units of the date and time structs.
  const std::uint64_t sec = 10'000'000;
  // The rows pin these rules: tinyint is unsigned; a bigint past 2^53 stays exact; infinity and
  // NaN become null; money counts ten-thousandths, so 1234567 gives 123.4567; datetime counts
  // 1/300 s ticks, so 300 * 3661 + 150 is 01:01:01.500 and one tick needs nine digits; fractions
  // use 3, 6 or 9 digits as needed; datetimeoffset prints the stored time plus the offset, so
  // 22:30 with 120 rolls to the next day; binary becomes base64, and invalid UTF-8 becomes a
  // replacement character.
  const Cell cells[] = {
      {"bit", "bit", SYBBIT, {1}, true},
      {"bit false", "bit", SYBBIT, {0}, false},
      {"tinyint is unsigned", "int", SYBINT1, {255}, 255},
      {"smallint", "int", SYBINT2, bytes_of<std::int16_t>(-32768), -32768},
      {"int", "int", SYBINT4, bytes_of<std::int32_t>(-7), -7},
      {"bigint beyond doubles", "int", SYBINT8, bytes_of<std::int64_t>(9007199254740993LL), 9007199254740993LL},
      {"real widened", "float", SYBREAL, bytes_of<float>(1.5f), 1.5},
      {"float", "float", SYBFLT8, bytes_of<double>(-2.25), -2.25},
      {"float infinity", "float", SYBFLT8, bytes_of<double>(std::numeric_limits<double>::infinity()), nullptr},
      {"float nan", "float", SYBFLT8, bytes_of<double>(std::nan("")), nullptr},
      {"money", "money", SYBMONEY, bytes_of(DBMONEY{-2875, 0x8c31d00e}), -1234567890.1234},
      {"smallmoney", "money", SYBMONEY4, bytes_of(DBMONEY4{1234567}), 123.4567},
      {"decimal(10,2)", "decimal", SYBDECIMAL, bytes_of(numeric(10, 2, false, {0, 0, 0, 0x30, 0x39})), 123.45},
      {"negative numeric", "decimal", SYBNUMERIC, bytes_of(numeric(5, 3, true, {0, 0x30, 0x39})), -12.345},
      {"decimal below one", "decimal", SYBDECIMAL, bytes_of(numeric(5, 4, false, {0, 0, 5})), 0.0005},
      {"datetime half second", "datetime", SYBDATETIME, bytes_of(DBDATETIME{d2023, 300 * 3661 + 150}),
       "2023-03-17 01:01:01.500"},
      {"datetime one tick", "datetimen", SYBDATETIME, bytes_of(DBDATETIME{d2023, 300 * 45296 + 1}),
       "2023-03-17 12:34:56.003333333"},
      {"datetime whole", "datetimen", SYBDATETIME, bytes_of(DBDATETIME{-1, 0}), "1899-12-31 00:00:00"},
      {"smalldatetime", "datetimen", SYBDATETIME4, bytes_of(DBDATETIME4{45000, 61}), "2023-03-17 01:01:00"},
      {"datetime2 100ns", "datetime2", SYBMSDATETIME2, bytes_of(dtall(d2023, 86399 * sec + 1)),
       "2023-03-17 23:59:59.000000100"},
      {"datetime2 ms", "datetime2", SYBMSDATETIME2, bytes_of(dtall(d2023, 5 * sec + 1'230'000)),
       "2023-03-17 00:00:05.123"},
      {"date", "date", SYBMSDATE, bytes_of(dtall(d2023, 0)), "2023-03-17"},
      {"date of year one", "date", SYBMSDATE, bytes_of(dtall(-693595, 0)), "0001-01-01"},
      {"time micro", "time", SYBMSTIME, bytes_of(dtall(0, (13 * 3600 + 14 * 60 + 15) * sec + 1'234'560)),
       "13:14:15.123456"},
      {"time whole", "time", SYBMSTIME, bytes_of(dtall(0, 3600 * sec)), "01:00:00"},
      {"datetimeoffset local time", "datetimeoffset", SYBMSDATETIMEOFFSET,
       bytes_of(dtall(d2023, (22 * 3600 + 30 * 60) * sec, 120)), "2023-03-18T00:30:00+02:00"},
      {"datetimeoffset negative", "datetimeoffset", SYBMSDATETIMEOFFSET, bytes_of(dtall(d2023, 3600 * sec, -330)),
       "2023-03-16T19:30:00-05:30"},
      {"datetimeoffset zero", "datetimeoffset", SYBMSDATETIMEOFFSET, bytes_of(dtall(d2023, sec / 2, 0)),
       "2023-03-17T00:00:00.500+00:00"},
      {"guid", "guid", 36,
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
       "00112233-4455-6677-8899-aabbccddeeff"},
      {"varbinary three bytes", "varbinary", SYBVARBINARY, {1, 2, 3}, "AQID"},
      {"image", "image", SYBIMAGE, {0xFF, 0x00}, "/wA="},
      {"varchar", "varchar", SYBCHAR, {'c', 'a', 'f', 'f', 0xC3, 0xA8}, "caffè"},
      {"empty nvarchar", "nvarchar", SYBCHAR, {}, ""},
      {"xml", "xml", SYBTEXT, {'<', 'a', '/', '>'}, "<a/>"},
      {"udt bytes as text", "udt", 240, {'Z', 0xC0}, "Z\xEF\xBF\xBD"},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.what);
    static const unsigned char empty = 0;
    // A null pointer would mean NULL, so an empty cell gets the address of a zero byte with length
    // 0 and converts to an empty string.
    const unsigned char* data = c.data.empty() ? &empty : c.data.data();
    EXPECT_EQ(corvane::json::dump(convert_cell(c.word, c.native, data, static_cast<int>(c.data.size()))),
              corvane::json::dump(c.expected));
  }
}

TEST(SqlValues, NullCellsAreNullWhateverTheType) {
  // Even with a fixed-width native type, a null data pointer yields null whatever word is given.
  for (const char* w : {"int", "datetime", "varbinary", "guid", "null", "nvarchar"}) {
    EXPECT_TRUE(convert_cell(w, SYBINT4, nullptr, 0).is_null()) << w;
  }
}

TEST(SqlValues, TypeWordsFollowTheAnnouncedWireType) {
  // Several codes map to the same word, so the word alone does not identify the code.
  const std::pair<int, const char*> words[] = {
      {0x1F, "null"},     {0x68, "bit"},       {0x26, "int"},          {0x7F, "int"},      {0x3D, "datetime"},
      {0x3A, "datetime"}, {0x6F, "datetimen"}, {0x6D, "float"},        {0x6E, "money"},    {0x24, "guid"},
      {0x6A, "decimal"},  {0x6C, "decimal"},   {0x28, "date"},         {0x29, "time"},     {0x2A, "datetime2"},
      {0x2B, "datetimeoffset"},                {0xA5, "varbinary"},    {0xAD, "varbinary"}, {0xA7, "varchar"},
      {0xAF, "varchar"},  {0xE7, "nvarchar"},  {0xEF, "nvarchar"},     {0xF1, "xml"},      {0xF0, "udt"},
      {0x23, "text"},     {0x63, "text"},      {0x22, "image"},        {0x62, "sql_variant"}};
  for (const auto& [type, w] : words) EXPECT_EQ(sql_type_name(type), w) << type;
}

}  // namespace
