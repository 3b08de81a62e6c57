/*
 * Checks authorization header building, filtering of discovery TXT records, service base URLs,
 * JSON reading and writing of services and node lists, and the backend auto-configuration's
 * fallback to its local default.
 */
#include <gtest/gtest.h>

#include "model_api/backend_config.hpp"
#include "nodara/auto_configure.hpp"
#include "nodara/discovery.hpp"
#include "nodara/nodara_client.hpp"

namespace corvane::nodara {
namespace {

std::string auth_value(const model_api::AuthMethod& a) {
  auto h = NodaraClient::build_auth_headers(a);
  if (h.empty()) return "<none>";
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].name, "authorization");
  return h[0].value;
}

TEST(NodaraAuth, HeaderValues) {
  EXPECT_EQ(auth_value(model_api::AuthNone{}), "<none>");
  EXPECT_EQ(auth_value(model_api::AuthBearer{"abc"}), "Bearer abc");
  // An empty token still yields a header, and tab and UTF-8 bytes pass through unchanged.
  EXPECT_EQ(auth_value(model_api::AuthBearer{""}), "Bearer ");
  EXPECT_EQ(auth_value(model_api::AuthBearer{"a\tb"}), "Bearer a\tb");
  EXPECT_EQ(auth_value(model_api::AuthBearer{"caf\xC3\xA9"}), "Bearer caf\xC3\xA9");
  // A value that cannot be a header is left out.
  EXPECT_EQ(auth_value(model_api::AuthBearer{"a\nb"}), "<none>");
  EXPECT_EQ(auth_value(model_api::AuthBearer{"a\x7f"}), "<none>");
  // Basic credentials are joined by a colon and encoded, so a newline in the username travels
  // inside the encoding instead of dropping the header.
  EXPECT_EQ(auth_value(model_api::AuthBasic{"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth_value(model_api::AuthBasic{"u", ""}), "Basic dTo=");
  EXPECT_EQ(auth_value(model_api::AuthBasic{"u\n", "p"}), "Basic dQo6cA==");
}

TEST(Discovery, TxtProperties) {
  std::vector<TxtEntry> entries = {
      {"version", "1.2"}, {"gpu", std::nullopt}, {"note", ""}, {"bad", std::string("\xFF\xFE")},
      {"k", "1"},         {"k", "2"},
  };
  // Entries with no value, an empty value or bytes that are not valid UTF-8 are dropped, and a
  // repeated key keeps its last value.
  auto p = txt_properties(entries);
  EXPECT_EQ(p, (std::map<std::string, std::string>{{"version", "1.2"}, {"k", "2"}}));
}

TEST(Discovery, BaseAddressesBracketIPv6) {
  model_api::DiscoveredService s;
  s.port = 11434;
  struct Case {
    const char* host;
    const char* url;
  } cases[] = {
      {"192.168.1.5", "http://192.168.1.5:11434"},
      {"studio.local.", "http://studio.local.:11434"},
      {"fd00::7", "http://[fd00::7]:11434"},
      {"fe80::1%veth0", "http://[fe80::1%25veth0]:11434"},
  };
  // IPv6 hosts are bracketed and the zone separator is escaped as %25, while a name with a
  // trailing dot is kept as given.
  for (const auto& c : cases) {
    s.host = c.host;
    EXPECT_EQ(service_base_url(s), c.url);
  }
}

TEST(Discovery, ServiceJsonForms) {
  model_api::DiscoveredService s{"A._nodara._tcp.local.", "10.0.0.2", 8080, "_nodara._tcp.local.", {{"v", "1"}}};
  EXPECT_EQ(json::dump(model_api::to_json(s)),
            R"({"name":"A._nodara._tcp.local.","host":"10.0.0.2","port":8080,"service_type":"_nodara._tcp.local.","properties":{"v":"1"}})");
  // The array form is read by position, in the order the object form is written.
  auto doc = json::parse(R"(["n","h",1,"t",{}])");
  auto r = model_api::read_discovered_service(*doc, doc->root);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->port, 1);
  // Duplicate fields, a port outside the unsigned 16-bit range and non-string property values are
  // rejected with the messages shown.
  doc = json::parse(R"({"name":"n","host":"h","port":1,"service_type":"t","properties":{},"port":2})");
  EXPECT_EQ(model_api::read_discovered_service(*doc, doc->root).error(), "duplicate field `port`");
  doc = json::parse(R"({"name":"n","host":"h","port":-1,"service_type":"t","properties":{}})");
  EXPECT_EQ(model_api::read_discovered_service(*doc, doc->root).error(), "invalid value: integer `-1`, expected u16");
  doc = json::parse(R"({"name":"n","host":"h","port":1,"service_type":"t","properties":{"a":1}})");
  EXPECT_EQ(model_api::read_discovered_service(*doc, doc->root).error(), "invalid type: integer `1`, expected a string");
}

TEST(NodesResponse, Reading) {
  // Unknown fields are ignored, and missing status and models default to an empty string and an
  // empty list.
  auto r = read_nodes_response(R"({"nodes":[{"id":"a","name":"b","address":null,"x":1}],"total":1})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(json::dump(to_json(r->at(0))), R"({"id":"a","name":"b","status":"","models":[],"address":null})");
  // "nodes" must be an array, and models must be strings.
  EXPECT_FALSE(read_nodes_response(R"({"nodes":{}})").has_value());
  EXPECT_FALSE(read_nodes_response(R"({"nodes":[{"id":"a","name":"b","models":[1]}]})").has_value());
}

TEST(AutoConfigure, FallsBackToTheDefault) {
  // The default is the local kind at localhost:11434, with no auth and no service.
  auto is_default = [](const model_api::BackendConfig& c) {
    return json::dump(model_api::to_json(c)) ==
           R"({"kind":"ollama_local","endpoint":"http://localhost:11434","auth":"none","nodara_service":null})";
  };
  // A discovery error and an empty list both fall back to the default.
  EXPECT_TRUE(is_default(auto_configure_backend([] { return Result<std::vector<model_api::DiscoveredService>>(fail("x")); })));
  EXPECT_TRUE(is_default(auto_configure_backend([] { return Result<std::vector<model_api::DiscoveredService>>(); })));
  // Only the first service counts; here it does not answer (nothing listens on port 1).
  EXPECT_TRUE(is_default(auto_configure_backend([] {
    return Result<std::vector<model_api::DiscoveredService>>(std::vector<model_api::DiscoveredService>{
        {"A._nodara._tcp.local.", "127.0.0.1", 1, "_nodara._tcp.local.", {}}});
  })));
}

}  // namespace
}  // namespace corvane::nodara
