#pragma once
// A time limit as the messages word it: "1 minuto", "10 minuti", "30 secondi".
#include <chrono>
#include <string>

namespace corvane {

// Whole minutes when the time is a multiple of one, else seconds rounded up.
std::string italian_duration(std::chrono::milliseconds t);

}  // namespace corvane
