/*
 * Tests build_user_profile by giving it a ProfileLookups whose callbacks read from a Fake, so each
 * case fixes the login name, full name and environment and then checks the username, display_name
 * and primary_language fields of the returned JSON. The profile helper captures the Fake by
 * reference, so the Fake must outlive the call, and its login_calls counter records how often the
 * login lookup ran.
 */
#include <gtest/gtest.h>

#include <map>

#include "main/main_commands.hpp"

using namespace corvane;

namespace {
// Canned answers for the three lookups; an empty optional stands for a lookup that fails.
struct Fake {
  std::optional<std::string> login, full;
  std::map<std::string, std::string> env;
  int login_calls = 0;
};

json::Json profile(Fake& f) {
  ProfileLookups l;
  l.login_name = [&f]() {
    // Counts each call, so a test can see how many times build_user_profile asks for the login
    // name.
    ++f.login_calls;
    return f.login;
  };
  l.full_name = [&f]() { return f.full; };
  // A variable absent from env comes back as nullopt, so the cases can tell an unset variable
  // apart from one set to an empty string.
  l.env = [&f](const char* n) -> std::optional<std::string> {
    auto it = f.env.find(n);
    if (it == f.env.end()) return std::nullopt;
    return it->second;
  };
  return build_user_profile(l);
}
}  // namespace

// Reading the table: display_name is the trimmed full name, or null when it is blank or equals the
// login name exactly. An unreadable full name falls back to the login name. A failed or invalid
// login gives username unknown, and when both lookups fail display_name becomes Unknown.
TEST(UserProfile, NamesAndFallbacks) {
  struct Case {
    std::optional<std::string> login, full;
    json::Json username, display;
  } cases[] = {
      {"mario", " Mario Rossi ", "mario", "Mario Rossi"},
      {"mario", "mario", "mario", nullptr},
      {"mario", "", "mario", nullptr},
      {"mario", " \t\xC2\xA0", "mario", nullptr},  // Unicode white space only
      {"mario", "Mario", "mario", "Mario"},        // case-sensitive comparison
      {std::nullopt, std::nullopt, "unknown", "Unknown"},
      {std::string("m\xFF"), "Mario", "unknown", "Mario"},  // invalid UTF-8 login
      {"mario", std::string("\xFF"), "mario", nullptr},     // full name falls back to the login name
      {std::nullopt, "Anna", "unknown", "Anna"},
  };
  for (const auto& c : cases) {
    Fake f{c.login, c.full, {}};
    auto p = profile(f);
    EXPECT_EQ(p["username"], c.username) << c.login.value_or("<none>") << "/" << c.full.value_or("<none>");
    EXPECT_EQ(p["display_name"], c.display) << c.login.value_or("<none>") << "/" << c.full.value_or("<none>");
  }
}

TEST(UserProfile, FallbackFullNameIsTheRawLookupNotUnknown) {
  // Full name fails, login lookup succeeds on the second ask: display falls back to it
  // and is then null because it equals the login name.
  Fake f{"anna", std::nullopt, {}};
  auto p = profile(f);
  EXPECT_EQ(p["display_name"], nullptr);
  // Pins the count at two, so a build that reuses the first login answer for the fallback fails
  // here.
  EXPECT_EQ(f.login_calls, 2);
}

// From the table: LANG wins over LC_ALL, and LC_MESSAGES is also read. A value that is empty,
// blank, invalid, or empty before the dot is skipped. The part from the dot on is dropped, while
// an @ suffix without a dot is kept. No usable variable gives null.
TEST(UserProfile, PrimaryLanguageFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    json::Json language;
  } cases[] = {
      {{{"LANG", "it_IT.UTF-8"}}, "it_IT"},
      {{{"LANG", "C"}}, "C"},
      {{{"LANG", "de_DE@euro"}}, "de_DE@euro"},
      {{{"LANG", ""}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANG", "   "}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANG", ".UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "it_IT.UTF-8"}}, "en_US"},
      {{{"LC_MESSAGES", "pt_BR.ISO-8859-1"}}, "pt_BR"},
      {{{"LANG", "\xFF"}, {"LC_MESSAGES", "es_ES"}}, "es_ES"},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    // Login and full name are fixed and valid, so only the environment varies between cases.
    Fake f{"u", "U", c.env};
    EXPECT_EQ(profile(f)["primary_language"], c.language);
  }
}
