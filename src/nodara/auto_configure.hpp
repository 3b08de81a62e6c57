#pragma once
// Choosing a backend without the user: the first node server announced by mDNS when it
// answers its health check, else the local Ollama default.
#include <functional>
#include <vector>

#include "model_api/backend_config.hpp"
#include "support/error.hpp"

namespace corvane::nodara {

using ServiceBrowse = std::function<Result<std::vector<model_api::DiscoveredService>>()>;

// Never fails. `browse` defaults to a 3-second browse for node servers.
model_api::BackendConfig auto_configure_backend(const ServiceBrowse& browse = {});

}  // namespace corvane::nodara
