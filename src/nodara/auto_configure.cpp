#include "nodara/auto_configure.hpp"

#include <chrono>

#include "nodara/discovery.hpp"
#include "nodara/nodara_client.hpp"

namespace corvane::nodara {

chat::BackendConfig auto_configure_backend(const ServiceBrowse& browse) {
  auto found = browse ? browse() : discover_nodara_services(std::chrono::seconds(3));
  if (!found || found->empty()) return chat::BackendConfig{};
  // Only the first service resolved is considered.
  const chat::DiscoveredService& first = found->front();
  std::string base = service_base_url(first);
  if (!check_nodara_health(base, chat::AuthNone{})) return chat::BackendConfig{};
  chat::BackendConfig c;
  c.kind = chat::BackendKind::Nodara;
  c.endpoint = base;
  c.auth = chat::AuthNone{};
  c.nodara_service = first;
  return c;
}

}  // namespace corvane::nodara
