/*
 * Checks how required_text, optional_text, flag and integer each read the same key "k" across many
 * JSON value kinds. Each case wraps its value in a one-key object, or uses an empty object when
 * the value is absent, then parses it and compares all four readers in one pass.
 */
#include <gtest/gtest.h>

#include "tools/tool_params.hpp"

namespace corvane::tools {
namespace {

// One parameter value, written as JSON, read by each of the four kinds.
struct ParamCase {
  const char* value;  // nullptr: the key is absent
  std::optional<std::string> required;  // text read, or nothing (missing)
  std::optional<std::string> optional;
  bool flag;
  std::optional<std::int64_t> integer;
};

TEST(ToolParams, ValueByKind) {
  const ParamCase cases[] = {
      {nullptr, {}, {}, false, {}},
      {"null", {}, {}, false, {}},
      {"\"abc\"", "abc", "abc", false, {}},
      {"\"  a \"", "  a ", "  a ", false, {}},
      {"\"\"", "", "", false, {}},
      {"\"true\"", "true", "true", false, {}},
      {"true", {}, {}, true, {}},
      {"false", {}, {}, false, {}},
      {"1", {}, {}, false, 1},
      {"-4", {}, {}, false, -4},
      {"0", {}, {}, false, 0},
      {"3.0", {}, {}, false, {}},
      {"1e2", {}, {}, false, {}},
      {"9223372036854775807", {}, {}, false, INT64_MAX},
      {"-9223372036854775808", {}, {}, false, INT64_MIN},
      {"9223372036854775808", {}, {}, false, {}},
      {"[1]", {}, {}, false, {}},
      {"{\"a\":1}", {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    std::string text = c.value ? std::string("{\"k\": ") + c.value + "}" : "{}";
    auto doc = json::parse(text);
    ASSERT_TRUE(doc) << text;
    const json::Json& p = doc->root;
    auto req = required_text(p, "k");
    if (c.required) {
      ASSERT_TRUE(req) << text;
      EXPECT_EQ(*req, *c.required) << text;
    } else {
      ASSERT_FALSE(req) << text;
      // Absent, null, boolean, numeric and container values all give this same missing-key
      // message; only JSON strings pass, including empty and padded ones, which are returned
      // untrimmed.
      EXPECT_EQ(req.error().message(), "Parametro 'k' mancante") << text;
    }
    EXPECT_EQ(optional_text(p, "k"), c.optional) << text;
    EXPECT_EQ(flag(p, "k"), c.flag) << text;
    // integer accepts only JSON integers that fit in int64. 3.0 and 1e2 give nothing despite their
    // whole values, and 9223372036854775808, one past INT64_MAX, gives nothing too.
    EXPECT_EQ(integer(p, "k"), c.integer) << text;
  }
}

}  // namespace
}  // namespace corvane::tools
