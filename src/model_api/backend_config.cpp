/*
 * Converts the backend configuration to and from JSON trees. The writers build objects field by
 * field. The readers first decode each enum as an externally tagged value through read_tagged,
 * then hand any struct body to json::read_record with a table of fields that write straight into a
 * local result, which is returned only when read_record succeeds. read_backend_config builds on
 * the other readers, plugging the kind, auth and optional service readers into its own field
 * table, so an error from any of them comes back as its error.
 */
#include "model_api/backend_config.hpp"

#include <fmt/format.h>

namespace corvane::model_api {

namespace {

// An externally tagged enum value: a bare string for unit variants, or an object with a
// single key naming the variant. Gives the variant name and its content (null for a string).
struct Tagged {
  std::string variant;
  const json::Json* content = nullptr;
};

// A string gives its own text as the variant with no content. An object must have exactly one key,
// so {"bearer":{"token":"x"}} gives the variant "bearer" with content pointing at the inner
// object, while {} or a two-key object is an invalid value. The content points into `value` and is
// valid only while that tree lives.
json::Read<Tagged> read_tagged(const json::Json& value) {
  if (value.is_string()) return Tagged{value.get<std::string>(), nullptr};
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "string or map"));
  if (value.size() != 1) return std::unexpected(json::invalid_value(value, "map with a single key"));
  return Tagged{value.begin().key(), &value.begin().value()};
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

// A unit variant takes either no content (the bare string form) or an explicit null, as in
// {"nodara":null}; any other content, even {}, is refused as an invalid type.
std::optional<json::Cause> unit_content(const Tagged& t) {
  if (t.content && !t.content->is_null()) return json::invalid_type(*t.content, "unit");
  return std::nullopt;
}

json::Field string_field(std::string_view name, std::string& out) { return json::field(name, true, out, json::read_string); }

}  // namespace

// Every value other than Nodara is written as "ollama_local".
std::string_view to_string(BackendKind kind) { return kind == BackendKind::Nodara ? "nodara" : "ollama_local"; }

json::Json to_json(BackendKind kind) { return json::Json(std::string(to_string(kind))); }

// Mirrors read_auth_method: bearer and basic become single-key objects holding their fields, and
// AuthNone falls through to the bare string "none", which read_tagged accepts as a unit variant.
json::Json to_json(const AuthMethod& auth) {
  if (const auto* b = std::get_if<AuthBearer>(&auth)) {
    json::Json inner = json::Json::object();
    inner["token"] = b->token;
    json::Json j = json::Json::object();
    j["bearer"] = std::move(inner);
    return j;
  }
  if (const auto* b = std::get_if<AuthBasic>(&auth)) {
    json::Json inner = json::Json::object();
    inner["username"] = b->username;
    inner["password"] = b->password;
    json::Json j = json::Json::object();
    j["basic"] = std::move(inner);
    return j;
  }
  return json::Json("none");
}

json::Json to_json(const DiscoveredService& s) {
  json::Json j = json::Json::object();
  j["name"] = s.name;
  j["host"] = s.host;
  j["port"] = s.port;
  j["service_type"] = s.service_type;
  json::Json props = json::Json::object();
  // The properties come out of a std::map, so their keys are written in sorted order.
  for (const auto& [k, v] : s.properties) props[k] = v;
  j["properties"] = std::move(props);
  return j;
}

json::Json to_json(const BackendConfig& c) {
  json::Json j = json::Json::object();
  j["kind"] = to_json(c.kind);
  j["endpoint"] = c.endpoint;
  j["auth"] = to_json(c.auth);
  // A missing service is written as null, which the service reader in read_backend_config turns
  // back into an empty optional.
  j["nodara_service"] = c.nodara_service ? to_json(*c.nodara_service) : json::Json(nullptr);
  return j;
}

json::Read<BackendKind> read_backend_kind(const json::Json& value) {
  auto t = read_tagged(value);
  if (!t) return std::unexpected(t.error());
  BackendKind kind;
  // The name is checked before the content, so {"other":1} reports the unknown variant, while
  // {"nodara":{}} reports an invalid type "unit".
  if (t->variant == "nodara") {
    kind = BackendKind::Nodara;
  } else if (t->variant == "ollama_local") {
    kind = BackendKind::OllamaLocal;
  } else {
    return std::unexpected(unknown_variant(t->variant, "`nodara` or `ollama_local`"));
  }
  if (auto cause = unit_content(*t)) return std::unexpected(*cause);
  return kind;
}

json::Read<AuthMethod> read_auth_method(const json::Doc& doc, const json::Json& value) {
  auto t = read_tagged(value);
  if (!t) return std::unexpected(t.error());
  // "none" must be a unit: the bare string or {"none":null}.
  if (t->variant == "none") {
    if (auto cause = unit_content(*t)) return std::unexpected(*cause);
    return AuthMethod{AuthNone{}};
  }
  if (t->variant != "bearer" && t->variant != "basic") {
    return std::unexpected(unknown_variant(t->variant, "one of `none`, `bearer`, `basic`"));
  }
  // A bare "bearer" or "basic" string has no content and is refused here, before any type check;
  // an array body is passed on to read_record like an object.
  if (!t->content) return std::unexpected(std::string("invalid type: unit variant, expected struct variant"));
  if (!t->content->is_object() && !t->content->is_array()) {
    return std::unexpected(json::invalid_type(*t->content, "struct variant"));
  }
  if (t->variant == "bearer") {
    AuthBearer b;
    const json::Field fields[] = {string_field("token", b.token)};
    auto r = json::read_record(doc, *t->content, "struct variant AuthMethod::Bearer", fields);
    if (!r) return std::unexpected(r.error());
    return AuthMethod{std::move(b)};
  }
  // Only "basic" reaches this point, since the name check above lets through just "bearer" and
  // "basic".
  AuthBasic b;
  const json::Field fields[] = {string_field("username", b.username), string_field("password", b.password)};
  auto r = json::read_record(doc, *t->content, "struct variant AuthMethod::Basic", fields);
  if (!r) return std::unexpected(r.error());
  return AuthMethod{std::move(b)};
}

json::Read<DiscoveredService> read_discovered_service(const json::Doc& doc, const json::Json& value) {
  DiscoveredService s;
  const json::Field fields[] = {
      string_field("name", s.name),
      string_field("host", s.host),
      {"port", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         // Only an unsigned JSON number up to 65535 is stored: 8080 is kept, 70000 or -1 is an
         // invalid value worded as u16, and a string or fraction is an invalid type.
         if (v.is_number_unsigned()) {
           auto n = v.get<std::uint64_t>();
           if (n > 65535) return json::invalid_value(v, "u16");
           s.port = static_cast<std::uint16_t>(n);
           return std::nullopt;
         }
         if (v.is_number_integer()) return json::invalid_value(v, "u16");
         return json::invalid_type(v, "u16");
       }},
      string_field("service_type", s.service_type),
      {"properties", true,
       [&](const json::Json& v) -> std::optional<json::Cause> {
         // The first value that is not a string stops the read with its error; on that failure
         // read_record fails and `s` is dropped with whatever was stored.
         if (!v.is_object()) return json::invalid_type(v, "a map");
         for (auto it = v.begin(); it != v.end(); ++it) {
           if (!it.value().is_string()) return json::invalid_type(it.value(), "a string");
           s.properties[it.key()] = it.value().get<std::string>();
         }
         return std::nullopt;
       }},
  };
  auto r = json::read_record(doc, value, "struct DiscoveredService", fields);
  if (!r) return std::unexpected(r.error());
  return s;
}

json::Read<BackendConfig> read_backend_config(const json::Doc& doc, const json::Json& value) {
  BackendConfig c;
  auto auth = [&doc](const json::Json& v) { return read_auth_method(doc, v); };
  auto service = [&doc](const json::Json& v) -> json::Read<std::optional<DiscoveredService>> {
    // Null gives an empty optional; a missing key never calls this and leaves the default, which
    // is also empty.
    if (v.is_null()) return std::optional<DiscoveredService>{};
    auto s = read_discovered_service(doc, v);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<DiscoveredService>(std::move(*s));
  };
  // Only nodara_service may be absent, so the defaults of kind, endpoint and auth never survive a
  // successful read.
  const json::Field fields[] = {
      json::field("kind", true, c.kind, read_backend_kind),
      string_field("endpoint", c.endpoint),
      json::field("auth", true, c.auth, auth),
      json::field("nodara_service", false, c.nodara_service, service),
  };
  auto r = json::read_record(doc, value, "struct BackendConfig", fields);
  if (!r) return std::unexpected(r.error());
  return c;
}

}  // namespace corvane::model_api
