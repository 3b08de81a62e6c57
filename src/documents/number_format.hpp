#pragma once
// Locale-independent number texts for reports and sheet text.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::documents {

// 10^0 to 10^15, each an exact double: a whole N below 10^15 over one of them is rounded
// once, to the double nearest the decimal.
inline constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The shortest decimal that reads back to the same double, never with an exponent,
// without a fractional part when whole ("3", "2.5", "0.1").
std::string shortest_decimal(double v);
// The same, appended to `out`.
void append_shortest_decimal(std::string& out, double v);
// Exactly `decimals` decimals: the decimal nearest to the stored double, a half going
// to the even neighbour ("18.25" with one decimal gives "18.2").
std::string fixed_decimal(double v, int decimals);
// A decimal that from_chars read whole but found past the double range: what rounding
// gives it, infinity with its sign above the range, zero with its sign below it.
double out_of_range_double(std::string_view text);
// A decimal read whole ("1e400" gives infinity, "1e-400" zero); none when anything is
// left over or nothing is there.
std::optional<double> read_whole_double(std::string_view text);
// The text without XML white space (space, tab, line feed, carriage return) around it.
std::string_view trim_xml_space(std::string_view v);

}  // namespace corvane::documents
