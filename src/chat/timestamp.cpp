#include "chat/timestamp.hpp"

#include <time.h>

#include <chrono>

#include <fmt/format.h>

namespace corvane::chat {

std::string timestamp_at(std::int64_t unix_seconds) {
  // localtime_r alone does not look at TZ again once the zone is loaded; tzset does,
  // and keeps the loaded zone when TZ is unchanged.
  tzset();
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return "00:00";
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

std::string get_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(now).count();
  return timestamp_at(static_cast<std::int64_t>(secs));
}

}  // namespace corvane::chat
