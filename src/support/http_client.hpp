#pragma once
// Thin HTTP/1.1 client over libcurl, which only corvane-http.so links (curl_module.hpp),
// opened with the first request. Failure descriptions follow the wording the commands
// quote ("error sending request for url (...)", "builder error", ...); without the
// module every request fails as unsent, with its Italian error (own_files.hpp).
#include <atomic>
#include <chrono>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // When false the transfer ends once the final status and headers have arrived (probes).
  bool read_body = true;
  // When false an answer outside 200-299 ends once its headers have arrived.
  bool read_error_body = true;
  // The final statuses that read_error_body false ends early (by default all from 300 up).
  int error_body_min = 300;
  int error_body_max = std::numeric_limits<int>::max();
  // Once set, the transfer is aborted (read between transfer steps, at least once a second).
  std::shared_ptr<const std::atomic<bool>> cancel;
  // A body longer than this ends the transfer as a failure with too_large set.
  std::optional<std::size_t> max_body_bytes;
  // Nothing received (and nothing sent) for this long ends the transfer as a failure with
  // stalled set; checked between transfer steps, so it ends up to a second late.
  std::optional<std::chrono::milliseconds> stall_limit;
  // Bounds the whole request like ClientOptions::timeout (the shorter of the two holds).
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class Stage {
  Build,  // the request could not be built (unusable address)
  Send,   // failed before a status line arrived (refused, unreachable, TLS, time-out)
  Body,   // the status line arrived, then reading the rest failed
  Redirect,  // a redirect pointed where ClientOptions::redirects does not allow
};

struct Failure {
  Stage stage;
  bool timed_out = false;    // the time-out or Request::time_limit passed
  int status = 0;            // known for Stage::Body
  std::string description;   // the client's own English description
  std::string detail;        // libcurl's text, for diagnostics only
  bool cancelled = false;    // aborted through Request::cancel
  bool too_large = false;    // the body went past Request::max_body_bytes
  bool stalled = false;      // nothing arrived for Request::stall_limit
};

enum class Redirects {
  Follow,      // to any http(s) address, at most 10 in a row
  SameServer,  // only to the same scheme, host and port; any other is a Stage::Redirect failure
  Never,       // a redirect is the answer itself
};

struct ClientOptions {
  // Bounds the whole request, from connecting to the end of the body.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> user_agent;
  Redirects redirects = Redirects::Follow;
};

class Client {
 public:
  Client() = default;
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  // Safe for concurrent use: every call has its own transfer. A body that cannot be
  // held in memory throws std::bad_alloc (after the transfer has been cleaned up).
  std::expected<Response, Failure> send(const Request& request) const;
  // Runs all requests at once (one thread, parallel transfers); results in request order.
  std::vector<std::expected<Response, Failure>> send_all(const std::vector<Request>& requests) const;
  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The standard reason phrase of a status, or "" when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a number without a phrase.
std::string status_line(int status);

}  // namespace corvane::http
