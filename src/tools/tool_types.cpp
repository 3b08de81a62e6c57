/*
 * Builds and converts the tool records. `ok` and `failed` fill a ToolResult with no error or an
 * empty output. `to_json` writes calls and results as JSON objects, and `read_tool_call` reads a
 * call back through the shared record reader.
 */
#include "tools/tool_types.hpp"

namespace corvane::tools {

ToolResult ToolResult::ok(std::string tool_name, std::string output) {
  return ToolResult{true, std::move(output), std::nullopt, std::move(tool_name)};
}

ToolResult ToolResult::failed(std::string tool_name, std::string error) {
  return ToolResult{false, std::string(), std::move(error), std::move(tool_name)};
}

json::Json to_json(const ToolCall& call) {
  json::Json j = json::Json::object();
  j["tool_name"] = call.tool_name;
  // A `parameters` value that is no object is written as an empty object, so this key always holds
  // an object.
  j["parameters"] = call.parameters.is_object() ? call.parameters : json::Json::object();
  j["raw_text"] = call.raw_text;
  return j;
}

json::Json to_json(const ToolResult& r) {
  json::Json j = json::Json::object();
  j["success"] = r.success;
  j["output"] = r.output;
  // A missing error is written as JSON null, not left out.
  j["error"] = r.error ? json::Json(*r.error) : json::Json(nullptr);
  j["tool_name"] = r.tool_name;
  return j;
}

json::Read<ToolCall> read_tool_call(const json::Doc& doc, const json::Json& value) {
  ToolCall call;
  // Refuses a `parameters` value that is no object with an invalid-type error naming a map.
  auto object = [](const json::Json& v) -> json::Read<json::Json> {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    return v;
  };
  // Each field writes straight into `call` as it is read; `call` is returned only when the whole
  // record reads without error.
  const json::Field fields[] = {
      json::field("tool_name", true, call.tool_name, json::read_string),
      json::field("parameters", true, call.parameters, object),
      json::field("raw_text", true, call.raw_text, json::read_string),
  };
  auto r = json::read_record(doc, value, "struct ToolCall", fields);
  if (!r) return std::unexpected(r.error());
  return call;
}

}  // namespace corvane::tools
