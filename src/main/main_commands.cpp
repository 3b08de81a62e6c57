/*
 * Registers four commands that use no shared state: the version, the user profile built from the
 * account database and the environment, and two update commands that give a fixed answer or a
 * fixed refusal. The profile goes through ProfileLookups, so build_user_profile can be driven by
 * look-ups other than the system ones. system_profile_lookups wraps getpwuid_r and getenv, and
 * each value is checked for valid UTF-8 before use.
 */
#include "main/main_commands.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/unicode.hpp"

namespace corvane {

namespace {

using commands::ArgReader;
using commands::Body;
using commands::Mode;

// The strings in the returned passwd point into `buffer`, so the caller keeps the buffer alive
// while reading them. The buffer starts at the system's suggested size (16384 when none is given)
// and doubles on ERANGE while it is under 1 MiB: 16384 becomes 32768, then 65536, and an ERANGE at
// 1 MiB ends in nothing.
std::optional<passwd> lookup_account(std::vector<char>& buffer) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return std::nullopt;
    return pw;
  }
}

// A value that is not valid UTF-8 counts as a failed look-up, so the JSON holds only valid text;
// an absent value stays absent.
std::optional<std::string> valid(std::optional<std::string> s) {
  if (s && !unicode::is_valid_utf8(*s)) return std::nullopt;
  return s;
}

}  // namespace

ProfileLookups system_profile_lookups() {
  ProfileLookups l;
  l.login_name = []() -> std::optional<std::string> {
    std::vector<char> buf;
    auto pw = lookup_account(buf);
    if (!pw || !pw->pw_name) return std::nullopt;
    return std::string(pw->pw_name);
  };
  l.full_name = []() -> std::optional<std::string> {
    std::vector<char> buf;
    auto pw = lookup_account(buf);
    if (!pw || !pw->pw_gecos) return std::nullopt;
    std::string gecos = pw->pw_gecos;
    // The full name is the first comma-separated field of the account's comment.
    return gecos.substr(0, gecos.find(','));
  };
  l.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return l;
}

json::Json build_user_profile(const ProfileLookups& lookups) {
  // The login name, or "unknown" when the look-up fails or gives invalid UTF-8.
  std::string username = valid(lookups.login_name()).value_or("unknown");

  std::optional<std::string> full = valid(lookups.full_name());
  // With no usable full name the login name stands in, and display_name then ends up null because
  // the trimmed name equals the username. A gecos of "Ada Rossi,Room 4" gives "Ada Rossi"; an
  // empty gecos gives "" and also a null display name.
  if (!full) full = valid(lookups.login_name());
  std::string full_name = full.value_or("Unknown");

  json::Json display(nullptr);
  std::string_view trimmed = unicode::trim(full_name);
  if (!trimmed.empty() && trimmed != username) display = std::string(trimmed);

  json::Json language(nullptr);
  // The first variable that is set, valid and non-empty before any '.' wins: LANG="it_IT.UTF-8"
  // gives "it_IT". A LANG that is set but blank moves on to LC_ALL.
  for (const char* var : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    auto value = valid(lookups.env(var));
    if (!value) continue;
    std::string_view part = *value;
    part = unicode::trim(part.substr(0, part.find('.')));
    if (!part.empty()) {
      language = std::string(part);
      break;
    }
  }

  json::Json j = json::Json::object();
  j["username"] = username;
  j["display_name"] = display;
  j["primary_language"] = language;
  return j;
}

void register_main_commands(commands::CommandTable& t) {
  t.add({.name = "get_app_version", .mode = Mode::Sync, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return [] { return Result<json::Json>(json::Json(kAppVersion)); };
         }});
  t.add({.name = "get_user_profile", .mode = Mode::Sync, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return [] { return Result<json::Json>(build_user_profile(system_profile_lookups())); };
         }});
  t.add({.name = "check_for_updates", .mode = Mode::Async, .takes_state = false,
         .bind = [](ArgReader&) -> Body {
           return [] { return Result<json::Json>(json::Json{{"status", "unsupported"}}); };
         }});
  // Reads url and version although the refusal uses neither of them.
  t.add({.name = "download_and_install_update", .mode = Mode::Async, .takes_state = false,
         .bind = [](ArgReader& a) -> Body {
           a.text("url");
           a.text("version");
           return []() -> Result<json::Json> {
             return fail("Gli aggiornamenti automatici sono disponibili solo su Windows");
           };
         }});
}

}  // namespace corvane
