#pragma once
// Which number formats show a date or time (XLSX styles, XLS FORMAT records).
#include <string_view>

namespace corvane::documents {

bool builtin_date_format(unsigned id);
// A format code shows a date or time when, outside quoted texts, escapes and
// [colour]/[$-locale] brackets, it uses a day, month, year, hour or second token.
bool custom_date_format(std::string_view code);

}  // namespace corvane::documents
