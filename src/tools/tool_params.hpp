#pragma once
// How every tool body reads its parameters from a call's `parameters` object.
// A JSON null counts as absent for every kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::tools {

// A required text: a JSON string, used unchanged; otherwise "Parametro '<key>' mancante".
Result<std::string> required_text(const json::Json& params, std::string_view key);
// An optional text: a JSON string, else absent.
std::optional<std::string> optional_text(const json::Json& params, std::string_view key);
// A boolean: true only for the JSON literal true.
bool flag(const json::Json& params, std::string_view key);
// An integer written as an integer within the signed 64-bit range, else absent.
std::optional<std::int64_t> integer(const json::Json& params, std::string_view key);
// "Parametro '<key>' mancante".
std::string missing_parameter(std::string_view key);

}  // namespace corvane::tools
