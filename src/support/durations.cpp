#include "support/durations.hpp"

#include <fmt/format.h>

namespace corvane {

std::string italian_duration(std::chrono::milliseconds t) {
  if (t.count() % 60000 == 0) {
    auto m = t.count() / 60000;
    return m == 1 ? std::string("1 minuto") : fmt::format("{} minuti", m);
  }
  auto s = (t.count() + 999) / 1000;
  return s == 1 ? std::string("1 secondo") : fmt::format("{} secondi", s);
}

}  // namespace corvane
