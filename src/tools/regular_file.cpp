#include "tools/regular_file.hpp"

#include <locale.h>
#include <string.h>

#include <fmt/format.h>

namespace corvane::tools {

std::string os_error_text(int err) {
  // GTK sets the user's locale; these texts stay English.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = c_locale ? strerror_l(err, c_locale) : strerror(err);
  return fmt::format("{} (os error {})", text, err);
}

std::string not_regular_file_text(const std::string& path) {
  return fmt::format("Impossibile leggere file: {} (non è un file regolare)", path);
}

std::string not_regular_write_target_text(const std::string& path) {
  return fmt::format("Impossibile scrivere file: {} (non è un file regolare)", path);
}

}  // namespace corvane::tools
