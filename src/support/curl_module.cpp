// corvane-http.so: the HTTP client's transfers over libcurl (curl_module.hpp). Loaded
// on the first request, so libcurl and its TLS, SSH and LDAP libraries are not loaded
// at start-up.
#include "support/curl_module.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <new>

#include <curl/curl.h>
#include <fmt/format.h>

#include "support/ascii.hpp"
#include "support/own_files.hpp"

namespace corvane::http {

namespace {

using ascii::iequals;

// Returns the value of the first header whose name matches case-insensitively, or nullopt when
// none does.
std::optional<std::string> header_of(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Scheme, host and port (the default one filled in) of an address.
std::optional<std::string> server_of(CURLU* h) {
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* v = nullptr;
    // A part libcurl cannot give (no host, for instance) makes the whole server unknown, which
    // stays_on_server counts as leaving.
    if (curl_url_get(h, part, &v, CURLU_DEFAULT_PORT) != CURLUE_OK || !v) return std::nullopt;
    std::string text = v;
    curl_free(v);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    out += text;
    out += '\n';
  }
  return out;
}

// Whether a Location header, resolved against the address that answered with it, leads
// to the same server as `original`.
bool stays_on_server(const std::string& original, const char* current, const std::string& location) {
  using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
  // The unique_ptr frees both handles on every early return below.
  Url from(curl_url(), curl_url_cleanup), to(curl_url(), curl_url_cleanup);
  if (curl_url_set(from.get(), CURLUPART_URL, original.c_str(), 0) != CURLUE_OK) return false;
  // `to` starts from the address that actually answered, so a relative Location resolves against
  // it and not against the first address, which may differ after earlier redirects.
  if (!current || curl_url_set(to.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return false;
  // The flags libcurl itself uses when it follows a Location.
  if (curl_url_set(to.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return false;
  }
  auto a = server_of(from.get());
  auto b = server_of(to.get());
  // Both servers must be known and equal; either one unparsable refuses the redirect.
  return a && b && *a == *b;
}

using Clock = std::chrono::steady_clock;

// State of one transfer, shared with the libcurl callbacks through a raw pointer to it. It must
// keep its address from prepare to finish, hence no copying, and send_all holds each one in a
// unique_ptr.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Response response;
  std::string url;
  char error[CURL_ERROR_SIZE] = {0};
  bool read_body = true;
  bool read_error_body = true;
  // Statuses in this inclusive range end early when read_error_body is false.
  int error_body_min = 300, error_body_max = std::numeric_limits<int>::max();
  Redirects redirects = Redirects::Follow;
  std::optional<std::size_t> max_body;
  bool skipped_body = false;  // ended on purpose after the headers
  std::shared_ptr<const std::atomic<bool>> cancel;
  bool too_large = false;
  bool out_of_memory = false;
  bool redirect_refused = false;
  std::optional<std::chrono::milliseconds> stall;
  // Refreshed by both data callbacks and by on_progress when the byte counts change.
  Clock::time_point last_activity;  // when something last arrived or went out
  // Byte counts at the last progress call; a change counts as activity.
  curl_off_t seen_down = 0, seen_up = 0;
  bool stalled = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The header list is freed here, after the easy handle's last use, because libcurl keeps using
  // the list it was given rather than a copy.
  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// Returning anything but `bytes` makes libcurl end the transfer with a write error; finish then
// reads the flag set here.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (t->stall) t->last_activity = Clock::now();
  // Room left is computed with min so it cannot underflow. Example: limit 100, 90 held, 20
  // arriving: 20 > 10, so too_large. A body of exactly the limit is accepted.
  if (t->max_body && bytes > *t->max_body - std::min(*t->max_body, t->response.body.size())) {
    t->too_large = true;
    return 0;
  }
  // No exception may cross libcurl's C frames: noted here, thrown once the transfer is over.
  try {
    t->response.body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return bytes;
}

// A body of a declared length within the limit is held in one block from the start: no
// regrowth, and so never the old and the new block at once. Without a limit a declared
// length is not trusted.
bool reserve_declared_length(Transfer& t) {
  // Called once the final headers are complete, before any body byte arrives.
  auto declared = header_of(t.response, "content-length");
  if (!t.max_body || !declared) return true;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
  // An unparsable length, one with trailing characters, or one over the limit just skips the
  // reservation; on_body still enforces the limit.
  if (ec != std::errc() || end != declared->data() + declared->size() || length > *t.max_body) return true;
  try {
    t.response.body.reserve(length);
  } catch (const std::bad_alloc&) {
    t.out_of_memory = true;
    return false;
  }
  return true;
}

// Called for each header line, including the status line and the empty line that ends each header
// block.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (t->stall) t->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // For example 100 Continue: the headers gathered so far are kept until the next status line
    // clears them.
    if (code < 200) return size * n;  // an interim answer; the final one follows
    auto location = header_of(t->response, "location");
    // The same-server check runs on the complete headers, before libcurl acts on the Location.
    if (code >= 300 && code <= 399 && location && !location->empty() && t->redirects == Redirects::SameServer) {
      char* current = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
      if (!stays_on_server(t->url, current, *location)) {
        t->redirect_refused = true;
        return 0;  // ends the transfer before libcurl follows it
      }
    }
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // A followed redirect's own body is never subject to the read_body checks. 300 and 304 are not
    // in this list, so they go on to the checks below like any final answer.
    if (redirect && t->redirects != Redirects::Never && location) return size * n;  // followed
    // Example: read_error_body false with the default range and a 404: the transfer ends here with
    // status 404, and finish returns it as a success with no body.
    if (!t->read_body || (!t->read_error_body && code >= t->error_body_min && code <= t->error_body_max)) {
      t->skipped_body = true;
      // Status is stored here because finish returns a skipped response without setting it.
      t->response.status = static_cast<int>(code);
      return 0;  // aborts the transfer without waiting for the body
    }
    // A failed reservation stops the transfer; finish then throws bad_alloc.
    if (!reserve_declared_length(*t)) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The name is stored as received; the value loses leading blanks and trailing CR, LF and
    // spaces.
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
}

// Non-zero aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // Cancellation is checked first, so a cancelled stall-limited transfer ends as cancelled, not
  // stalled.
  if (t->cancel && t->cancel->load()) return 1;
  if (!t->stall) return 0;
  const auto now = Clock::now();
  if (down != t->seen_down || up != t->seen_up) {
    t->seen_down = down;
    t->seen_up = up;
    t->last_activity = now;
  } else if (now - t->last_activity >= *t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Copies the per-request settings into t and configures its easy handle. The callbacks receive &t,
// so t must stay where it is until finish.
void prepare(Transfer& t, const Addressed& addressed, const ClientOptions& o) {
  const Request& req = *addressed.request;
  t.url = addressed.address;
  t.read_body = req.read_body;
  t.read_error_body = req.read_error_body;
  t.error_body_min = req.error_body_min;
  t.error_body_max = req.error_body_max;
  t.redirects = o.redirects;
  t.max_body = req.max_body_bytes;
  t.stall = req.stall_limit;
  // Start of the stall clock, so a server that never answers still stalls.
  t.last_activity = Clock::now();
  t.easy = curl_easy_init();
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  // Both the first address and every redirect are limited to http and https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which transfers running on several threads at
  // once require.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  t.cancel = req.cancel;
  // The progress callback is installed only when something needs checking between steps.
  if (req.cancel || req.stall_limit) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  if (o.redirects != Redirects::Never) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  auto limit = o.timeout;
  // The shorter of the two limits holds. Example: timeout 30000 ms and time_limit 10000 ms give
  // 10000 ms; either one alone is used as it is.
  if (req.time_limit && (!limit || *req.time_limit < *limit)) limit = req.time_limit;
  if (limit) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  if (o.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent->c_str());
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // libcurl does not copy POSTFIELDS, so the request body must outlive the transfer; it belongs
    // to the caller's Request.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  }
  bool has_content_type = false;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "content-type")) has_content_type = true;
    t.headers = curl_slist_append(t.headers, (h.name + ": " + h.value).c_str());
  }
  // No "Expect: 100-continue" round trip for large bodies, and no form content type by default.
  t.headers = curl_slist_append(t.headers, "Expect:");
  // An empty "Content-Type:" drops the form content type libcurl adds to a POST body, unless the
  // caller set one.
  if (req.body && !has_content_type) t.headers = curl_slist_append(t.headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
}

// The order of checks matters: running out of memory overrides everything, a deliberate early end
// is a success even though libcurl reports the abort as an error, and the refusal and size flags
// explain aborts that the CURLcode alone would not.
std::expected<Response, Failure> finish(Transfer& t, CURLcode code) {
  // Thrown after the transfer is over; t's destructor still cleans up the handle during unwinding.
  if (t.out_of_memory) throw std::bad_alloc();
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (t.skipped_body) return std::move(t.response);
  if (t.redirect_refused) {
    Failure f{Stage::Redirect, false, static_cast<int>(status), "", "redirect refused"};
    f.description = fmt::format("redirect to another server refused for url ({})", t.url);
    return std::unexpected(std::move(f));
  }
  if (t.too_large) {
    Failure f{Stage::Body, false, static_cast<int>(status), "", "body too large"};
    f.description = fmt::format("response body larger than {} bytes", *t.max_body);
    f.too_large = true;
    return std::unexpected(std::move(f));
  }
  if (code == CURLE_OK) {
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }
  Failure f;
  f.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  f.stalled = t.stalled;
  // The progress callback aborts for two reasons; without a stall the abort came from the cancel
  // flag.
  f.cancelled = code == CURLE_ABORTED_BY_CALLBACK && !t.stalled;
  // libcurl's error buffer is more specific when filled; otherwise the generic text for the code
  // is used.
  f.detail = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  // A known status means the status line arrived, so the failure came while reading the rest; too
  // many redirects is kept apart because its last 3xx status is known too.
  if (status > 0 && code != CURLE_TOO_MANY_REDIRECTS) {
    f.stage = Stage::Body;
    f.status = static_cast<int>(status);
    f.description = "error decoding response body";
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    f.stage = Stage::Send;
    f.description = fmt::format("error following redirect for url ({})", t.url);
  } else {
    f.stage = Stage::Send;
    f.description = fmt::format("error sending request for url ({})", t.url);
  }
  return std::unexpected(std::move(f));
}

std::expected<Response, Failure> send(const Addressed& request, const ClientOptions& options) {
  Transfer t;
  prepare(t, request, options);
  CURLcode code = curl_easy_perform(t.easy);
  return finish(t, code);
}

// Runs every request on one multi handle in this thread, then builds the results in request order.
std::vector<std::expected<Response, Failure>> send_all(std::span<const Addressed> requests,
                                                       const ClientOptions& options) {
  // unique_ptr keeps each Transfer at a fixed address while the vector fills, since callbacks hold
  // pointers to them.
  std::vector<std::unique_ptr<Transfer>> transfers;
  transfers.reserve(requests.size());
  std::vector<CURLcode> codes(requests.size(), CURLE_OK);
  CURLM* multi = curl_multi_init();
  int running = 0;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    transfers.push_back(std::make_unique<Transfer>());
    prepare(*transfers[k], requests[k], options);
    // The request's index travels with the handle, to map each finished handle back to its slot.
    curl_easy_setopt(transfers[k]->easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(k));
    curl_multi_add_handle(multi, transfers[k]->easy);
    ++running;
  }
  while (running > 0) {
    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    // Only finished transfers are counted down; each result code is stored by its index.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* p = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
      codes[reinterpret_cast<std::size_t>(p)] = msg->data.result;
      // The removed easy handle stays owned by its Transfer and is freed in its destructor.
      curl_multi_remove_handle(multi, msg->easy_handle);
      --running;
    }
    // Waits for activity for at most 100 ms, so the loop keeps calling curl_multi_perform, and
    // with it the progress callbacks.
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  // The multi handle is freed before any finish, so a bad_alloc thrown there leaves only the
  // Transfers, which the vector destroys.
  curl_multi_cleanup(multi);
  std::vector<std::expected<Response, Failure>> out;
  out.reserve(requests.size());
  for (std::size_t k = 0; k < requests.size(); ++k) out.push_back(finish(*transfers[k], codes[k]));
  return out;
}

}  // namespace

}  // namespace corvane::http

// The loader calls it once, under its own once-only guard: libcurl's global set-up is not
// safe beside other threads' use of it.
extern "C" __attribute__((visibility("default"))) const void* corvane_module(const corvane::own_files::ModuleKey* key) {
  using corvane::http::CurlModule;
  // A key that does not match the expected module layout gives null, and no table is handed out.
  if (!corvane::own_files::key_matches<CurlModule>(key)) return nullptr;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The static table is built on the first call only; its pointers refer to functions in this
  // module.
  static const CurlModule table{corvane::http::send, corvane::http::send_all};
  return &table;
}
