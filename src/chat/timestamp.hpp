#pragma once
// The chat's clock stamp: hours and minutes of the machine's local time (the TZ
// variable when set, else the system's zone), as the user's own clock shows it.
#include <cstdint>
#include <string>

namespace corvane::chat {

std::string get_timestamp();
// The stamp for a given count of seconds since 1970-01-01 00:00 UTC.
std::string timestamp_at(std::int64_t unix_seconds);

}  // namespace corvane::chat
