#pragma once
// Which model server is in use, where, and how a node server authenticates.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"

namespace corvane::model_api {

// The default model-server address (also the default of AppState's server_url).
inline constexpr const char* kDefaultServerUrl = "http://localhost:11434";

enum class BackendKind { Nodara, OllamaLocal };

struct AuthNone {};
struct AuthBearer {
  std::string token;
};
struct AuthBasic {
  std::string username;
  std::string password;
};
using AuthMethod = std::variant<AuthNone, AuthBearer, AuthBasic>;

// One service found by mDNS.
struct DiscoveredService {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string service_type;
  std::map<std::string, std::string> properties;
};

struct BackendConfig {
  BackendKind kind = BackendKind::OllamaLocal;
  std::string endpoint = kDefaultServerUrl;
  AuthMethod auth = AuthNone{};
  std::optional<DiscoveredService> nodara_service;
};

// "nodara" / "ollama_local".
std::string_view to_string(BackendKind kind);

json::Json to_json(BackendKind kind);
json::Json to_json(const AuthMethod& auth);
json::Json to_json(const DiscoveredService& service);
json::Json to_json(const BackendConfig& config);

json::Read<BackendKind> read_backend_kind(const json::Json& value);
json::Read<AuthMethod> read_auth_method(const json::Doc& doc, const json::Json& value);
json::Read<DiscoveredService> read_discovered_service(const json::Doc& doc, const json::Json& value);
json::Read<BackendConfig> read_backend_config(const json::Doc& doc, const json::Json& value);

}  // namespace corvane::model_api
