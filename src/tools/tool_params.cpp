/*
 * Reads typed values out of a tool call's parameters. `find` treats a non-object `params`, an
 * absent key and a JSON null alike as missing. Each reader then accepts only its own JSON kind and
 * gives absent, false or the missing-parameter error for anything else.
 */
#include "tools/tool_params.hpp"

#include <fmt/format.h>

#include <limits>

namespace corvane::tools {

namespace {
// The pointer refers into `params` and is valid only while `params` lives unchanged.
const json::Json* find(const json::Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

std::string missing_parameter(std::string_view key) { return fmt::format("Parametro '{}' mancante", key); }

Result<std::string> required_text(const json::Json& params, std::string_view key) {
  const json::Json* v = find(params, key);
  // A present value of the wrong kind, such as a number, gets the same missing-parameter error as
  // an absent key.
  if (!v || !v->is_string()) return fail(missing_parameter(key));
  return v->get<std::string>();
}

std::optional<std::string> optional_text(const json::Json& params, std::string_view key) {
  const json::Json* v = find(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool flag(const json::Json& params, std::string_view key) {
  const json::Json* v = find(params, key);
  // The string "true" or the number 1 gives false.
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> integer(const json::Json& params, std::string_view key) {
  const json::Json* v = find(params, key);
  if (!v) return std::nullopt;
  // The unsigned test keeps this branch to negative or signed values and leaves unsigned ones to
  // the range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // A value above the signed maximum, such as 2^63, is absent, as is any floating-point number,
    // even 3.0.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace corvane::tools
