#pragma once
// Which number formats show a date or time (XLSX styles, XLS FORMAT records).
#include <string_view>
#include <unordered_map>

namespace corvane::documents {

bool builtin_date_format(unsigned id);
// A format code shows a date or time when, outside quoted texts, escapes and
// [colour]/[$-locale] brackets, it uses a day, month, year, hour or second token.
bool custom_date_format(std::string_view code);

// The number formats of one workbook: a format it declares by id decides, otherwise
// the built-in format of that id.
class NumberFormats {
 public:
  void declare(unsigned id, std::string_view code) { custom_[id] = custom_date_format(code); }
  bool shows_date(unsigned id) const {
    auto it = custom_.find(id);
    return it != custom_.end() ? it->second : builtin_date_format(id);
  }

 private:
  std::unordered_map<unsigned, bool> custom_;
};

}  // namespace corvane::documents
