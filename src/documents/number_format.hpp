#pragma once
// Locale-independent number texts for reports and sheet text.
#include <string>

namespace corvane::documents {

// The shortest decimal that reads back to the same double, never with an exponent,
// without a fractional part when whole ("3", "2.5", "0.1").
std::string shortest_decimal(double v);
// The same, appended to `out`.
void append_shortest_decimal(std::string& out, double v);
// Exactly `decimals` decimals: the decimal nearest to the stored double, a half going
// to the even neighbour ("18.25" with one decimal gives "18.2").
std::string fixed_decimal(double v, int decimals);

}  // namespace corvane::documents
