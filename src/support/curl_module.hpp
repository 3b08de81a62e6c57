#pragma once
// corvane-http.so (curl_module.cpp), the one code that links libcurl: the transfers of
// the HTTP client (http_client.hpp), which checks every address itself first, so the
// module needs nothing of ours but these types.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace corvane::http {

// One request with its address in the form the transfer is given (url::http_address).
struct Addressed {
  const Request* request;
  std::string address;
};

struct CurlModule {
  static constexpr const char* kFile = "corvane-http.so";
  static constexpr const char* kFeature = "Connessione HTTP";
  static constexpr unsigned kAbi = 1;

  std::expected<Response, Failure> (*send)(const Addressed& request, const ClientOptions& options);
  // All at once in the calling thread (parallel transfers); results in request order.
  std::vector<std::expected<Response, Failure>> (*send_all)(std::span<const Addressed> requests,
                                                            const ClientOptions& options);
};

}  // namespace corvane::http
