/*
 * Words time limits in Italian for the limit messages: italian_duration picks whole minutes or
 * rounded-up seconds, and the two text builders place it in fixed sentences.
 */
#include "support/durations.hpp"

#include <fmt/format.h>

namespace corvane {

std::string italian_duration(std::chrono::milliseconds t) {
  if (t.count() % 60000 == 0) {
    auto m = t.count() / 60000;
    return m == 1 ? std::string("1 minuto") : fmt::format("{} minuti", m);
  }
  // Rounds up: 1500 ms gives "2 secondi", 1 ms gives "1 secondo"; 0 ms is a multiple of 60000 and
  // gives "0 minuti".
  auto s = (t.count() + 999) / 1000;
  return s == 1 ? std::string("1 secondo") : fmt::format("{} secondi", s);
}

std::string silence_limit_text(std::string_view from, std::chrono::milliseconds limit) {
  return fmt::format("nessun dato {} per {} (limite di tempo superato)", from, italian_duration(limit));
}

std::string answer_limit_text(std::chrono::milliseconds limit) {
  return fmt::format("risposta ancora incompleta dopo {} (limite di tempo superato)", italian_duration(limit));
}

}  // namespace corvane
