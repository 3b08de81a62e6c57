#pragma once
// The shell's own small commands: version, user profile and the update pair.
#include <functional>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "support/json.hpp"

namespace corvane {

inline constexpr const char* kAppVersion = CORVANE_VERSION;

// The operating-system look-ups behind the profile; nothing means the look-up failed.
// Answers are raw bytes and may be invalid UTF-8.
struct ProfileLookups {
  std::function<std::optional<std::string>()> login_name;
  std::function<std::optional<std::string>()> full_name;
  std::function<std::optional<std::string>(const char* name)> env;
};

ProfileLookups system_profile_lookups();
// {"username", "display_name", "primary_language"} with the fallbacks of the profile.
json::Json build_user_profile(const ProfileLookups& lookups);

void register_main_commands(commands::CommandTable& t);

}  // namespace corvane
