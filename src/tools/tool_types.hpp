#pragma once
// The tool kit's records: the call and the result that cross the command surface in the
// agent loop, and the row that joins one tool's definition and body.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::tools {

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

struct ToolParameter {
  std::string name;
  std::string param_type;
  std::string description;
  bool required = false;
};

// What the model is told of a tool; only `dangerous` has an effect (the consent gate).
struct ToolDefinition {
  std::string name;
  std::string description;
  std::vector<ToolParameter> parameters;
  bool dangerous = false;
};

// The call's parameters in, the output text or an error out. What else a body works on
// (the SQL registry, say) is bound when its row is made.
using ToolBody = std::function<Result<std::string>(const json::Json& parameters)>;

// One tool in one place: its definition and its body.
struct ToolRow {
  ToolDefinition definition;
  ToolBody body;
};

json::Json to_json(const ToolCall& call);
json::Json to_json(const ToolResult& result);
// The object form (tool_name, parameters, raw_text; all required, none twice) or an array of three.
json::Read<ToolCall> read_tool_call(const json::Doc& doc, const json::Json& value);

}  // namespace corvane::tools
