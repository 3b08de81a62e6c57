#pragma once
// From the SQL Server client's column types and cell buffers to the result's type words
// and JSON values.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace corvane::mcp_sql {

// The type word for the TDS data type the server announced for a column
// (the wire type code); "sql_variant" style words, "null" for an untyped NULL.
std::string sql_type_name(int server_type);

// One non-NULL cell as JSON, by the column's type word. `native_type` is the client's
// own type of the buffer (db-lib's SYB* code), `data`/`len` the buffer as it delivers it.
json::Json convert_cell(std::string_view word, int native_type, const unsigned char* data, int len);

// Text forms shared by the conversions (exposed for tests).
std::string format_date(std::int32_t days_since_1900);
// Time of day from nanoseconds since midnight: "HH:MM:SS" and the shortest exact fraction.
std::string format_time_ns(std::int64_t ns_of_day);

}  // namespace corvane::mcp_sql
