#include "nodara/auto_configure.hpp"

#include <chrono>

#include "nodara/discovery.hpp"
#include "nodara/nodara_client.hpp"

namespace corvane::nodara {

backend_shared::BackendConfig auto_configure_backend(const ServiceBrowse& browse) {
  auto found = browse ? browse() : discover_nodara_services(std::chrono::seconds(3));
  if (!found || found->empty()) return backend_shared::BackendConfig{};
  // Only the first service resolved is considered.
  const backend_shared::DiscoveredService& first = found->front();
  std::string base = service_base_url(first);
  if (!check_nodara_health(base, backend_shared::AuthNone{})) return backend_shared::BackendConfig{};
  backend_shared::BackendConfig c;
  c.kind = backend_shared::BackendKind::Nodara;
  c.endpoint = base;
  c.auth = backend_shared::AuthNone{};
  c.nodara_service = first;
  return c;
}

}  // namespace corvane::nodara
