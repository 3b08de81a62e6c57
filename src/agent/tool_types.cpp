/*
 * Builds the two tool records and moves them between C++ and JSON. ok and failed fix which of
 * output and error is set. to_json writes both records with every key present. read_tool_call
 * fills a ToolCall through one handler per field, which json::read_record applies to the input.
 */
#include "agent/tool_types.hpp"

namespace corvane::agent {

ToolResult ToolResult::ok(std::string tool_name, std::string output) {
  // A success leaves error empty, so to_json writes null for it.
  return ToolResult{true, std::move(output), std::nullopt, std::move(tool_name)};
}

ToolResult ToolResult::failed(std::string tool_name, std::string error) {
  return ToolResult{false, std::string(), std::move(error), std::move(tool_name)};
}

json::Json to_json(const ToolCall& call) {
  json::Json j = json::Json::object();
  j["tool_name"] = call.tool_name;
  // A non-object in parameters is written as {}, so the written record's parameters is always an
  // object.
  j["parameters"] = call.parameters.is_object() ? call.parameters : json::Json::object();
  j["raw_text"] = call.raw_text;
  return j;
}

json::Json to_json(const ToolResult& r) {
  json::Json j = json::Json::object();
  j["success"] = r.success;
  j["output"] = r.output;
  j["error"] = r.error ? json::Json(*r.error) : json::Json(nullptr);
  j["tool_name"] = r.tool_name;
  return j;
}

json::Read<ToolCall> read_tool_call(const json::Doc& doc, const json::Json& value) {
  ToolCall call;
  const json::Field fields[] = {
      {"tool_name", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_string(v);
         if (!s) return s.error();
         call.tool_name = std::move(*s);
         return std::nullopt;
       }},
      {"parameters", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         // Any non-object, including null or an array, is refused with a type cause.
         if (!v.is_object()) return json::invalid_type(v, "a map");
         call.parameters = v;
         return std::nullopt;
       }},
      {"raw_text", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         auto s = json::read_string(v);
         if (!s) return s.error();
         call.raw_text = std::move(*s);
         return std::nullopt;
       }},
  };
  auto r = json::read_record(doc, value, "struct ToolCall", fields);
  // The reader's error is passed on unchanged and the partly filled call is dropped.
  if (!r) return std::unexpected(r.error());
  return call;
}

}  // namespace corvane::agent
