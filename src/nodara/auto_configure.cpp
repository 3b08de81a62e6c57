/*
 * Picks a backend without the user: it browses for node servers (3 s by default) and health-checks
 * the first one without authentication. On success it returns a Nodara configuration for that
 * server; otherwise it returns a default BackendConfig.
 */
#include "nodara/auto_configure.hpp"

#include <chrono>

#include "nodara/discovery.hpp"
#include "nodara/nodara_client.hpp"

namespace corvane::nodara {

model_api::BackendConfig auto_configure_backend(const ServiceBrowse& browse) {
  auto found = browse ? browse() : discover_nodara_services(std::chrono::seconds(3));
  // A failed browse and an empty one both fall back to the default configuration.
  if (!found || found->empty()) return model_api::BackendConfig{};
  // Only the first service resolved is considered.
  const model_api::DiscoveredService& first = found->front();
  std::string base = service_base_url(first);
  if (!check_nodara_health(base, model_api::AuthNone{})) return model_api::BackendConfig{};
  model_api::BackendConfig c;
  c.kind = model_api::BackendKind::Nodara;
  c.endpoint = base;
  c.auth = model_api::AuthNone{};
  c.nodara_service = first;
  return c;
}

}  // namespace corvane::nodara
