#pragma once
// The two records that cross the command surface in the agent loop.
#include <optional>
#include <string>

#include "support/json.hpp"

namespace corvane::agent {

struct ToolCall {
  std::string tool_name;
  json::Json parameters = json::Json::object();  // an object of any JSON values
  std::string raw_text;
};

struct ToolResult {
  bool success = false;
  std::string output;
  std::optional<std::string> error;
  std::string tool_name;

  static ToolResult ok(std::string tool_name, std::string output);
  static ToolResult failed(std::string tool_name, std::string error);
};

json::Json to_json(const ToolCall& call);
json::Json to_json(const ToolResult& result);
// The object form (tool_name, parameters, raw_text; all required, none twice) or an array of three.
json::Read<ToolCall> read_tool_call(const json::Doc& doc, const json::Json& value);

}  // namespace corvane::agent
