/*
 * Table-driven checks of AgentSystem::parse_tool_calls. It scans a model reply for fenced blocks
 * labelled json and turns each one that holds a single JSON object with a string "tool" member
 * into a call. The tests pin which fences count and that the scan continues past a fence that
 * fails. They also check that raw_text is the object's own text without the white space around it,
 * that parameters fall back to an empty object, and how to_json writes a call.
 */
#include <gtest/gtest.h>

#include "agent/agent_system.hpp"

namespace corvane::agent {
namespace {

// One named reply and what the parser must find in it; an empty tools list means the reply holds
// no call at all.
struct ParseCase {
  const char* name;
  std::string reply;
  std::vector<std::string> tools;  // tool names found, in order
};

// A well-formed call that the cases wrap in different fences, so only the fencing changes from one
// case to the next.
const std::string kCall = R"({"tool": "file_read", "parameters": {"path": "/tmp/a"}})";

TEST(ToolParser, FindsOnlyLowerCaseJsonFences) {
  // The label must be exactly lowercase json, right after at least three backticks. Any run of
  // white space, Unicode spaces included, may surround the object, and nothing else may share the
  // fence. Names come back untrimmed and are not checked against the registry.
  const ParseCase cases[] = {
      {"plain", "Ecco:\n```json\n" + kCall + "\n```\nfatto", {"file_read"}},
      {"two blocks in order",
       "```json\n{\"tool\":\"a\"}\n```\ntesto\n```json\n{\"tool\":\"b\"}\n```", {"a", "b"}},
      {"no white space at all", "```json" + kCall + "```", {"file_read"}},
      {"several lines of white space", "```json\n\n \t\n" + kCall + "\n\n  \n```", {"file_read"}},
      {"no-break space and line separator as white space",
       "```json\xC2\xA0" + kCall + "\xE2\x80\xA8```", {"file_read"}},
      {"ideographic space", "```json\xE3\x80\x80" + kCall + "\xE3\x80\x80```", {"file_read"}},
      {"capital label", "```JSON\n" + kCall + "\n```", {}},
      {"no label", "```\n" + kCall + "\n```", {}},
      {"blank before the label", "``` json\n" + kCall + "\n```", {}},
      {"other label", "```js\n" + kCall + "\n```", {}},
      {"bare object", kCall, {}},
      {"backtick inside the object", "```json\n{\"tool\":\"shell_execute\",\"parameters\":{\"command\":\"echo `date`\"}}\n```", {}},
      {"two objects in one fence", "```json\n{\"tool\":\"a\"}\n{\"tool\":\"b\"}\n```", {}},
      {"text between } and the fence", "```json\n" + kCall + "\nfine\n```", {}},
      {"missing closing fence", "```json\n" + kCall + "\n", {}},
      {"closing fence of two backticks", "```json\n" + kCall + "\n``", {}},
      {"four backticks close", "```json\n" + kCall + "\n````", {"file_read"}},
      {"four backticks open", "````json\n" + kCall + "\n```", {"file_read"}},
      {"tool is a number", "```json\n{\"tool\": 5}\n```", {}},
      {"no tool key", "```json\n{\"parameters\": {}}\n```", {}},
      {"trailing comma is not JSON", "```json\n{\"tool\": \"a\",}\n```", {}},
      {"unknown tool still returned", "```json\n{\"tool\": \"nessuno\"}\n```", {"nessuno"}},
      {"tool name kept untrimmed", "```json\n{\"tool\": \" a \"}\n```", {" a "}},
      {"empty reply", "", {}},
      {"failed opening then a good block", "```json nope ```json\n{\"tool\":\"a\"}\n```", {"a"}},
      {"array is not a call", "```json\n[{\"tool\":\"a\"}]\n```", {}},
  };
  // Reducing the calls to names lets one comparison cover count, order and spelling; the case name
  // tags each failure.
  for (const auto& c : cases) {
    auto calls = AgentSystem::parse_tool_calls(c.reply);
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.tool_name);
    EXPECT_EQ(names, c.tools) << c.name;
  }
}

TEST(ToolParser, KeepsRawTextAndParameters) {
  // The block spans several lines, so raw_text must keep its inner newlines and indentation while
  // losing the text and newlines around the fence.
  const std::string block = "{\n  \"tool\": \"file_list\",\n  \"parameters\": {\n    \"path\": \".\",\n    \"recursive\": true\n  }\n}";
  auto calls = AgentSystem::parse_tool_calls("prima\n```json\n" + block + "\n```\ndopo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].raw_text, block);
  EXPECT_EQ(calls[0].parameters, json::Json::parse(R"({"path": ".", "recursive": true})"));
}

TEST(ToolParser, ParametersThatAreNoObjectGiveAnEmptyMap) {
  // A missing key, an array, a string and null must each give an empty object, never the value as
  // written.
  for (const char* params : {"", ", \"parameters\": [1, 2]", ", \"parameters\": \"x\"", ", \"parameters\": null"}) {
    auto calls = AgentSystem::parse_tool_calls(std::string("```json\n{\"tool\": \"t\"") + params + "}\n```");
    ASSERT_EQ(calls.size(), 1u) << params;
    EXPECT_TRUE(calls[0].parameters.is_object() && calls[0].parameters.empty()) << params;
  }
}

TEST(ToolParser, BlockRunsToTheLastBraceBeforeTheFence) {
  // Nested objects: the block is everything from the first '{' to the last '}'.
  const std::string block = R"({"tool": "a", "parameters": {"x": {"y": {}}}})";
  // A space after the label and trailing blanks before the closing fence both stay out of
  // raw_text.
  auto calls = AgentSystem::parse_tool_calls("```json " + block + "  \n```");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].raw_text, block);
}

TEST(ToolParser, WritesTheCallAsTheCommandAnswers) {
  auto calls = AgentSystem::parse_tool_calls("```json\n{\"tool\":\"a\",\"parameters\":{\"k\":1}}\n```");
  ASSERT_EQ(calls.size(), 1u);
  // to_json writes tool_name, parameters and raw_text in that order, and json::dump is compact, so
  // raw_text shows up with its quotes escaped.
  EXPECT_EQ(json::dump(to_json(calls[0])),
            R"({"tool_name":"a","parameters":{"k":1},"raw_text":"{\"tool\":\"a\",\"parameters\":{\"k\":1}}"})");
}

}  // namespace
}  // namespace corvane::agent
