#include "chat/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

namespace corvane::chat {

std::string timestamp_at(std::int64_t unix_seconds) {
  // Floor arithmetic, so a clock set before 1970 still gives a valid time of day.
  std::int64_t s = unix_seconds + 3600;
  std::int64_t day = ((s % 86400) + 86400) % 86400;
  return fmt::format("{:02}:{:02}", day / 3600, (day % 3600) / 60);
}

std::string get_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(now).count();
  return timestamp_at(static_cast<std::int64_t>(secs));
}

}  // namespace corvane::chat
