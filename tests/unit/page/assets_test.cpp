/*
 * Checks the page files served from memory against the legacy-ui sources on disk, and the URL
 * rules for links. Each served path must give back the exact bytes of its source, its content
 * type, and a compressed size below the raw size plus 16 bytes. app.js is rebuilt by joining the
 * parts that app.files lists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "page/assets.hpp"
#include "page/link_rules.hpp"
#include "support/ids.hpp"

using namespace corvane;

namespace {
// Reads a whole file as raw bytes. A file that cannot be opened reads as an empty string, so a
// missing part shows up as a mismatch rather than a crash.
std::string read_file(const std::string& name) {
  std::ifstream f(std::string(CORVANE_SOURCE_DIR) + "/legacy-ui/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A page file as served: app.js is the parts app.files names, joined in order.
std::string read_source(const std::string& name) {
  if (name != "app.js") return read_file(name);
  std::istringstream list(read_file("app.files"));
  std::string line, joined;
  while (std::getline(list, line)) {
    // Blank lines and lines starting with '#' are skipped. The other parts are joined in list
    // order, with nothing between them.
    if (!line.empty() && line[0] != '#') joined += read_file(line);
  }
  return joined;
}
}  // namespace

TEST(Assets, RoundTripOfTheThreePageFiles) {
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  } cases[] = {{"/index.html", "index.html", "text/html"},
               {"/app.js", "app.js", "text/javascript"},
               {"/styles.css", "styles.css", "text/css"}};
  for (const auto& c : cases) {
    auto a = assets::lookup(c.path);
    ASSERT_TRUE(a.has_value()) << c.path;
    EXPECT_EQ(a->bytes, read_source(c.file)) << c.path;
    EXPECT_EQ(a->content_type, c.type);
    EXPECT_LT(assets::compressed_size(c.path), a->bytes.size() + 16);
  }
  // Lookup is an exact, case-sensitive match on the whole path, leading slash included.
  EXPECT_FALSE(assets::lookup("/").has_value());
  EXPECT_FALSE(assets::lookup("index.html").has_value());
  EXPECT_FALSE(assets::lookup("/APP.JS").has_value());
}

TEST(Assets, ScriptHashIsTheDigestOfTheServedScript) {
  auto js = assets::lookup("/app.js");
  ASSERT_TRUE(js.has_value());
  std::string expected = "sha256-" + base64_encode(sha256(js->bytes));
  EXPECT_EQ(assets::script_hash(), expected);
  // 51 characters: the 7 of "sha256-" plus 44 of base64 for a 32-byte digest (11 groups of 3
  // bytes, 4 characters each).
  EXPECT_EQ(assets::script_hash().size(), 51u);
}

// 32 by 32 pixels at 4 bytes each: 4096 bytes with no header.
TEST(Assets, WindowIconIsRawRgba) { EXPECT_EQ(assets::icon_rgba().size(), 32u * 32u * 4u); }

TEST(LinkRules, OpenerAndShellPatterns) {
  struct Case {
    const char* url;
    bool opener, shell;
  } cases[] = {
      {"https://example.org/a", true, true},   {"http://x", true, false},        {"http://xy", true, true},
      {"mailto:ab", true, true},               {"tel:123", true, true},          {"tel:+39123", true, false},
      {"mailto:a", true, false},               {"ftp://x/y", false, false},      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},    {"HTTPS://X.ORG", false, false},  {"https://èx", true, true},
      {"https://a\nb", true, false},           {"https://-x", true, false},      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page::opener_allows(c.url), c.opener) << c.url;
    EXPECT_EQ(page::shell_open_allows(c.url), c.shell) << c.url;
  }
}
