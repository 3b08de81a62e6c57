#pragma once
// A time limit as the messages word it: "1 minuto", "10 minuti", "30 secondi".
#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

// Whole minutes when the time is a multiple of one, else seconds rounded up.
std::string italian_duration(std::chrono::milliseconds t);

// The cause of an answer ended by one of its time limits, after the caller's own prefix:
// "nessun dato dal server per 30 secondi (limite di tempo superato)" (`from` is "dal server")
std::string silence_limit_text(std::string_view from, std::chrono::milliseconds limit);
// "risposta ancora incompleta dopo 1 minuto (limite di tempo superato)"
std::string answer_limit_text(std::chrono::milliseconds limit);

}  // namespace corvane
