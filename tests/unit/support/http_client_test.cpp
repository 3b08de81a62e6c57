/*
 * Runs http::Client against local loopback servers whose handlers write raw HTTP responses. The
 * tests cover body size limits counted on the bytes that arrive, whatever the framing; redirect
 * policies across two servers; and stall and total time limits. Each case starts a fresh server,
 * and failures are checked through the stage, status, flags and wording of the error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../web_search/loopback.hpp"
#include "support/http_client.hpp"

using namespace corvane;

namespace {

// Status line and fixed headers, ended by the blank line. `extra` must end in CRLF itself.
// Connection: close lets a response without a length end when the server closes.
std::string head(const std::string& status, const std::string& extra) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + extra + "\r\n";
}

std::string sized(const std::string& body) {
  return head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// No length is given, so the body ends only when the connection closes.
std::string unsized(const std::string& body) { return head("200 OK", "") + body; }

// Splits the body into 300-byte chunks with hexadecimal size lines, then the zero chunk. A
// 1001-byte body goes out as 300, 300, 300 and 101 ("65") bytes.
std::string chunked(const std::string& body) {
  std::string out = head("200 OK", "Transfer-Encoding: chunked\r\n");
  for (std::size_t at = 0; at < body.size(); at += 300) {
    std::string part = body.substr(at, 300);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

}  // namespace

// A limit equal to the body size passes, and one byte more fails, however the body is framed. An
// empty body under a zero limit passes, and no limit takes any size.
TEST(HttpClient, BodyLimitCountsWhatArrives) {
  struct Case {
    const char* name;
    std::string (*frame)(const std::string&);
    std::size_t size;
    std::optional<std::size_t> limit;
    bool too_large;
  };
  const Case cases[] = {
      {"exactly the limit", sized, 1000, 1000, false},
      {"one byte over", sized, 1001, 1000, true},
      {"over, no length given", unsized, 1001, 1000, true},
      {"over, in chunks", chunked, 1001, 1000, true},
      {"at the limit, in chunks", chunked, 1000, 1000, false},
      {"empty with a zero limit", sized, 0, 0, false},
      {"no limit", unsized, 5000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string body(c.size, 'x');
    LoopbackServer server([&](const std::string&, int fd, auto&) { LoopbackServer::write_all(fd, c.frame(body)); });
    http::Request req;
    req.url = server.base() + "/a";
    req.max_body_bytes = c.limit;
    auto r = http::Client().send(req);
    if (c.too_large) {
      ASSERT_FALSE(r) << c.name;
      // The failure keeps the 200 status already received and says it happened while reading the
      // body.
      EXPECT_TRUE(r.error().too_large) << c.name;
      EXPECT_EQ(r.error().stage, http::Stage::Body) << c.name;
      EXPECT_EQ(r.error().status, 200) << c.name;
      EXPECT_EQ(r.error().description, "response body larger than 1000 bytes") << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().description;
      EXPECT_EQ(r->body, body) << c.name;
    }
  }
}

TEST(HttpClient, RedirectPolicies) {
  std::atomic<int> elsewhere_requests{0};
  LoopbackServer elsewhere([&](const std::string&, int fd, auto&) {
    ++elsewhere_requests;
    LoopbackServer::write_all(fd, sized("altrove"));
  });
  // Another port of the same host is another server; a relative Location stays.
  std::string target = elsewhere.base() + "/b";
  LoopbackServer origin([&](const std::string& request, int fd, auto&) {
    std::string line = request_line(request);
    if (line.starts_with("GET /qui ")) {
      LoopbackServer::write_all(fd, sized("qui"));
    } else if (line.starts_with("GET /relativo ")) {
      // This redirect carries a 4000-byte body, four times the request's limit. Success here shows
      // that the redirect's own body is not counted against the limit.
      LoopbackServer::write_all(fd, head("302 Found", "Location: qui\r\nContent-Length: 4000\r\n") + std::string(4000, 'r'));
    } else {
      // Every other path gets a 307 to an absolute URL on the second server's port.
      LoopbackServer::write_all(fd, head("307 Temporary Redirect", "Location: " + target + "\r\nContent-Length: 0\r\n"));
    }
  });

  struct Case {
    http::Redirects policy;
    const char* path;
    int status;          // 0: a refused redirect
    const char* body;
    int elsewhere;
  };
  // Follow reaches the other server once. SameServer refuses before any request is made there.
  // Never returns the 307 itself as the answer.
  const Case cases[] = {
      {http::Redirects::Follow, "/via", 200, "altrove", 1},
      {http::Redirects::SameServer, "/via", 0, "", 0},
      {http::Redirects::Never, "/via", 307, "", 0},
      // The followed redirect's own body is not part of the answer, nor of its limit.
      {http::Redirects::SameServer, "/relativo", 200, "qui", 0},
  };
  for (const auto& c : cases) {
    elsewhere_requests = 0;
    http::ClientOptions o;
    o.redirects = c.policy;
    http::Request req;
    req.url = origin.base() + c.path;
    req.max_body_bytes = 1000;
    auto r = http::Client(o).send(req);
    const std::string name = std::string(c.path) + " policy " + std::to_string(static_cast<int>(c.policy));
    if (c.status == 0) {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().stage, http::Stage::Redirect) << name;
      // The refusal names the URL that was asked for, not the redirect target.
      EXPECT_EQ(r.error().description, "redirect to another server refused for url (" + origin.base() + "/via)");
    } else {
      ASSERT_TRUE(r) << name << ": " << r.error().description;
      EXPECT_EQ(r->status, c.status) << name;
      EXPECT_EQ(r->body, c.body) << name;
    }
    EXPECT_EQ(elsewhere_requests, c.elsewhere) << name;
  }
}

TEST(HttpClient, StallAndTimeLimits) {
  using namespace std::chrono_literals;
  // Sends `bytes` one at a time with a pause between them, until the client goes away.
  auto trickle = [](int fd, const std::string& bytes, const std::atomic<bool>& stopping) {
    for (char c : bytes) {
      // Stops once the server is told to stop or the client has closed. MSG_NOSIGNAL turns a write
      // to a closed socket into an error instead of a SIGPIPE.
      if (stopping || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(10ms);
    }
  };
  struct Case {
    const char* name;
    std::function<void(int, const std::atomic<bool>&)> serve;
    std::chrono::milliseconds stall;
    std::optional<std::chrono::milliseconds> total;
    const char* body;  // nullptr: a failure
    bool stalled;
    bool timed_out;
    http::Stage stage;
    int status;
  };
  const std::string answer = "una risposta lenta";
  // Silence before any status line fails at the Send stage with status 0. Silence partway through
  // the body fails at the Body stage with 200 already known. A reply trickled at 10 ms a byte
  // never pauses near a 2 s stall limit, so it succeeds.
  const Case cases[] = {
      {"silent before the status line", [](int fd, const auto& stopping) { LoopbackServer::stall(fd, stopping); },
       300ms, std::nullopt, nullptr, true, false, http::Stage::Send, 0},
      {"silent after part of the body",
       [&](int fd, const auto& stopping) {
         LoopbackServer::write_all(fd, head("200 OK", "Content-Length: 100\r\n") + "una");
         LoopbackServer::stall(fd, stopping);
       },
       300ms, std::nullopt, nullptr, true, false, http::Stage::Body, 200},
      {"slow but never silent for long",
       [&](int fd, const auto& stopping) { trickle(fd, sized(answer), stopping); }, 2s, std::nullopt,
       "una risposta lenta", false, false, http::Stage::Body, 200},
      {"never silent, but past the whole request's limit",
       [&](int fd, const auto& stopping) { trickle(fd, sized(std::string(500, 'x')), stopping); }, 5s, 800ms,
       nullptr, false, true, http::Stage::Body, 200},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const std::string&, int fd, const std::atomic<bool>& stop) { c.serve(fd, stop); });
    http::Request req;
    req.url = server.base() + "/a";
    req.stall_limit = c.stall;
    req.time_limit = c.total;
    auto r = http::Client().send(req);
    if (c.body) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().description;
      EXPECT_EQ(r->body, c.body) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().stalled, c.stalled) << c.name;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << c.name;
    // None of these failures comes from cancelling the request, so the cancelled flag stays clear
    // in every case.
    EXPECT_FALSE(r.error().cancelled) << c.name;
    EXPECT_EQ(r.error().stage, c.stage) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
  }
}
