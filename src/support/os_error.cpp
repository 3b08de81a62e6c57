/*
 * Formats an error number as the C library's description followed by the number, using one C
 * locale made on the first call.
 */
#include "support/os_error.hpp"

#include <locale.h>
#include <string.h>

#include <fmt/format.h>

namespace corvane {

std::string os_error_text(int err) {
  // When newlocale fails it gives a null locale, and plain strerror then answers in the process's
  // current locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = c_locale ? strerror_l(err, c_locale) : strerror(err);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace corvane
