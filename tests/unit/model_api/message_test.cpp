/*
 * Checks reading a list of messages from JSON, where each message is either an object or a
 * four-element array of role, content, hidden and timestamp, and checks the exact error text for
 * each rejected form.
 */
#include <gtest/gtest.h>

#include "model_api/message.hpp"

namespace corvane::model_api {
namespace {

// Parses the text and reads messages from its root; a parse failure is recorded as a test failure
// here.
json::Read<std::vector<Message>> read(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value());
  return read_messages(*doc, doc->root);
}

TEST(Message, ReadingForms) {
  // Unknown fields such as "x" are dropped, missing hidden and timestamp default to false and
  // null, and a role outside the usual words is kept as written.
  auto ok = read(R"([{"role":"user","content":"a","x":1},["assistant","b",true,"10:00"],
                    {"role":"Sys","content":"c","hidden":false,"timestamp":null}])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ(json::dump(to_json((*ok)[0])), R"({"role":"user","content":"a","hidden":false,"timestamp":null})");
  EXPECT_EQ(json::dump(to_json((*ok)[1])), R"({"role":"assistant","content":"b","hidden":true,"timestamp":"10:00"})");
  EXPECT_EQ((*ok)[2].role, "Sys");

  struct Bad {
    const char* text;
    const char* cause;
  } bad[] = {
      {R"([{"role":"user","content":"a","hidden":null}])", "invalid type: null, expected a boolean"},
      {R"([{"role":"user","content":1}])", "invalid type: integer `1`, expected a string"},
      {R"([{"content":"a"}])", "missing field `role`"},
      {R"([{"role":"user","content":"a","role":"x"}])", "duplicate field `role`"},
      {R"([["user","a"]])", "invalid length 2, expected struct Message with 4 elements"},
      {R"([["user","a",false,null,1]])", "invalid length 5, expected fewer elements in array"},
      {R"(["user"])", "invalid type: string \"user\", expected struct Message"},
      {R"([{"role":"user","content":"a"},5])", "invalid type: integer `5`, expected struct Message"},
  };
  // A single bad element, even one after a valid element, fails the whole list with that element's
  // error.
  for (const auto& b : bad) {
    auto r = read(b.text);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error(), b.cause) << b.text;
  }
}

}  // namespace
}  // namespace corvane::model_api
