#pragma once
// The node-server client: its own HTTP client (30-second time-out per request) and its
// own copy of the backend configuration behind a fair lock.
#include <memory>

#include "chat/backend_config.hpp"
#include "support/fifo_lock.hpp"
#include "support/http_client.hpp"

namespace corvane::nodara {

struct NodaraClient {
  std::shared_ptr<http::Client> client;
  SharedFifoLocked<chat::BackendConfig> config;

  static NodaraClient create();
  void set_config(chat::BackendConfig c) const;
};

}  // namespace corvane::nodara
