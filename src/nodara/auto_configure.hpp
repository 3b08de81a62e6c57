#pragma once
// Choosing a backend without the user: the first node server announced by mDNS when it
// answers its health check, else the local Ollama default.
#include <functional>
#include <vector>

#include "backend_shared/backend_config.hpp"
#include "support/error.hpp"

namespace corvane::nodara {

using ServiceBrowse = std::function<Result<std::vector<backend_shared::DiscoveredService>>()>;

// Never fails. `browse` defaults to a 3-second browse for node servers.
backend_shared::BackendConfig auto_configure_backend(const ServiceBrowse& browse = {});

}  // namespace corvane::nodara
