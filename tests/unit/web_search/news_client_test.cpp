/*
 * Exercises fetch_google_news over real HTTP. serve starts a loopback server with a given handler
 * and points only the news endpoint at it. fetch runs the call with a 400 ms client timeout and
 * the fixture's clock. The tests check the request line, feed parsing and link rewriting, and
 * which message each kind of failure reports. TearDown destroys the server and restores the saved
 * endpoints.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <date/date.h>

#include "loopback.hpp"
#include "support/endpoints_and_limits.hpp"
#include "web_search/clock.hpp"
#include "web_search/news.hpp"

using namespace corvane;
using namespace corvane::web_search;

namespace {

// Points the news endpoint at a loopback server for one test.
class NewsClient : public ::testing::Test {
 protected:
  // Replaces any previous server. The endpoints are rebuilt from saved_ each time, so only news
  // differs from the originals.
  void serve(LoopbackServer::Handler h) {
    server_ = std::make_unique<LoopbackServer>(std::move(h));
    Endpoints e = saved_;
    e.news = server_->base();
    set_endpoints(e);
  }
  void TearDown() override {
    server_.reset();
    set_endpoints(saved_);
  }
  Result<NewsResult> fetch(std::string_view query, std::size_t max = 5) {
    http::Client client(http::ClientOptions{.timeout = std::chrono::milliseconds(400)});
    return fetch_google_news(client, query, max, clock_);
  }
  Clock clock_ = system_now;
  Endpoints saved_ = endpoints();
  std::unique_ptr<LoopbackServer> server_;
};

std::string response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST_F(NewsClient, RequestAndFeed) {
  const std::string feed =
      "<rss><item><title>T</title><link>http://localhost/a?url=https%3A%2F%2Fansa.it%2Fx</link>"
      "<pubDate>Sat, 07 Mar 2026 09:30:00 GMT</pubDate></item></rss>";
  serve([&](const std::string&, int fd, auto&) { LoopbackServer::write_all(fd, response("200 OK", feed)); });
  // Pins the clock to the item's own day so its fixed publication date passes the feed's age
  // check; the clock is reset right after the call.
  clock_ = [] { return std::chrono::system_clock::time_point{date::sys_days{date::year{2026} / 3 / 7}}; };
  auto r = fetch("perché sì & no");
  clock_ = system_now;
  ASSERT_TRUE(r) << r.error().message();
  // The query is percent-encoded as UTF-8, with a space as %20 and & as %26, followed by fixed
  // language and region parameters.
  EXPECT_EQ(server_->last_request().substr(0, server_->last_request().find("\r\n")),
            "GET /rss/search?q=perch%C3%A9%20s%C3%AC%20%26%20no&hl=it&gl=IT&ceid=IT:it HTTP/1.1");
  ASSERT_EQ(r->items.size(), 1u);
  // The link's host matches the endpoint's host, so its url parameter is decoded and used in its
  // place.
  EXPECT_EQ(r->items[0].url, "https://ansa.it/x");  // "localhost" is the feed host here
  ASSERT_EQ(r->links.size(), 1u);
}

// A bad status, no reply before the timeout, and a stalled or truncated body each map to a
// message; the two body cases share one. Every error must also carry a cause chain of at least two
// entries.
TEST_F(NewsClient, ThreeDistinctFailures) {
  struct Case {
    const char* name;
    LoopbackServer::Handler handler;
    const char* message;
  } cases[] = {
      {"404", [](const std::string&, int fd, auto&) { LoopbackServer::write_all(fd, response("404 Not Found", "no")); },
       "Risposta non valida da Google News"},
      {"stall before the status line", [](const std::string&, int fd, auto& s) { LoopbackServer::stall(fd, s); },
       "Errore durante il recupero delle notizie"},
      {"stall in the body",
       [](const std::string&, int fd, auto& s) {
         // Promises 1000 bytes but sends only a few, then holds the connection open so the
         // client's 400 ms timeout fires mid-body.
         LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<rss><item>");
         LoopbackServer::stall(fd, s);
       },
       "Impossibile leggere il feed di notizie"},
      {"connection closed in the body",
       [](const std::string&, int fd, auto&) {
         LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<rss>");
       },
       "Impossibile leggere il feed di notizie"},
  };
  for (auto& c : cases) {
    serve(c.handler);
    auto r = fetch("x");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_GE(r.error().chain().size(), 2u) << c.name;
    // Destroying the server joins its thread, which also ends any stalled handler, before serve
    // starts the next one.
    server_.reset();
  }
}

TEST_F(NewsClient, RefusedConnection) {
  Endpoints e = saved_;
  // Nothing is expected to listen on port 1, so the connection is refused; this reports the same
  // message as a stall before the status line.
  e.news = "http://localhost:1";
  set_endpoints(e);
  auto r = fetch("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Errore durante il recupero delle notizie");
}
