/*
 * Writes any BackendConfig as JSON null, and reads any JSON object, whatever its members, as a
 * default BackendConfig.
 */
#include "chat/backend_config.hpp"

namespace corvane::chat {

json::Json to_json(const BackendConfig&) { return json::Json(nullptr); }

json::Read<BackendConfig> read_backend_config(const json::Doc&, const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct BackendConfig"));
  return BackendConfig{};
}

}  // namespace corvane::chat
