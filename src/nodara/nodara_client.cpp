#include "nodara/nodara_client.hpp"

namespace corvane::nodara {

NodaraClient NodaraClient::create() {
  NodaraClient c;
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(30);
  c.client = std::make_shared<http::Client>(o);
  c.config = std::make_shared<FifoLocked<chat::BackendConfig>>(chat::BackendConfig{});
  return c;
}

void NodaraClient::set_config(chat::BackendConfig c) const {
  auto g = config->lock();
  *g = std::move(c);
}

}  // namespace corvane::nodara
