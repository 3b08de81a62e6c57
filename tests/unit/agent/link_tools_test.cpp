/*
 * Tests of the link tools map_open, youtube_search and browser_open, called directly. The first
 * two percent-encode their text, keeping only unreserved characters, and cut it to 512 bytes
 * before building the link; browser_open passes its url on unchanged. Every answer is "URL: "
 * followed by the link.
 */
#include <gtest/gtest.h>

#include "agent/own_tools.hpp"

namespace corvane::agent {
namespace {

TEST(LinkTools, LinksAndEncoding) {
  using Body = Result<std::string> (*)(const json::Json&);
  struct Case {
    Body body;
    const char* params;
    std::string out;
  };
  // Only the exact string "directions" in mode picks the directions link; a different case, a
  // trailing blank or a non-string falls back to search. Space, comma, slash and plus are encoded,
  // while ~ _ . - are kept; è is encoded as its two UTF-8 bytes.
  const Case cases[] = {
      {&execute_map_open, R"({"location":"Piazza di Spagna, Roma"})",
       "URL: https://www.google.com/maps/search/?api=1&query=Piazza%20di%20Spagna%2C%20Roma"},
      {&execute_map_open, R"({"location":"Milano","mode":"directions"})",
       "URL: https://www.google.com/maps/dir/?api=1&destination=Milano"},
      {&execute_map_open, R"({"location":"Milano","mode":"Directions"})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&execute_map_open, R"({"location":"Milano","mode":"directions "})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&execute_map_open, R"({"location":"Milano","mode":true})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&execute_map_open, R"({"location":"a/b+c~d_e.f-g"})",
       "URL: https://www.google.com/maps/search/?api=1&query=a%2Fb%2Bc~d_e.f-g"},
      {&execute_map_open, R"({"location":""})", "URL: https://www.google.com/maps/search/?api=1&query="},
      {&execute_youtube_search, R"({"query":"caffè"})",
       "URL: https://www.youtube.com/results?search_query=caff%C3%A8"},
      {&execute_youtube_search, R"({"query":"AZaz09-._~"})",
       "URL: https://www.youtube.com/results?search_query=AZaz09-._~"},
      {&execute_browser_open, R"({"url":"non è un link"})", "URL: non è un link"},
      {&execute_browser_open, R"({"url":""})", "URL: "},
  };
  for (const auto& c : cases) {
    auto r = c.body(json::Json::parse(c.params));
    ASSERT_TRUE(r) << c.params;
    EXPECT_EQ(*r, c.out);
  }
}

// A place or a query is cut to 512 bytes after its last whole word, as a search query is:
// the first link of an answer opens without consent, so it carries no file out.
TEST(LinkTools, PlacesAndQueriesAreBounded) {
  using Body = Result<std::string> (*)(const json::Json&);
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    while (n--) out += s;
    return out;
  };
  // 73 words of six letters and a blank fill 510 bytes; the 74th would end at 517.
  const std::string words = repeat("parola ", 400);
  const std::string kept = repeat("parola%20", 72) + "parola";
  // One word longer than the bound: its whole characters that fit (256 of two bytes).
  const std::string word = repeat("\xC3\xA8", 400);
  const std::string chars = repeat("%C3%A8", 256);
  // 512 bytes fit exactly and stay whole; with " b" added, the cut drops the blank and everything
  // after it.
  const std::string exact = repeat("a", 512);
  const std::tuple<Body, std::string, std::string, std::string> cases[] = {
      {&execute_map_open, "location", words, "https://www.google.com/maps/search/?api=1&query=" + kept},
      {&execute_map_open, "location", word, "https://www.google.com/maps/search/?api=1&query=" + chars},
      {&execute_map_open, "location", exact, "https://www.google.com/maps/search/?api=1&query=" + exact},
      {&execute_youtube_search, "query", words, "https://www.youtube.com/results?search_query=" + kept},
      {&execute_youtube_search, "query", exact + " b", "https://www.youtube.com/results?search_query=" + exact},
  };
  for (const auto& [body, key, value, link] : cases) {
    json::Json params = json::Json::object();
    params[key] = value;
    auto r = body(params);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(*r, "URL: " + link) << key << " " << value.size();
  }
  json::Json directions = json::Json::object();
  directions["location"] = words;
  directions["mode"] = "directions";
  // The directions link carries the place with the same cut.
  EXPECT_EQ(*execute_map_open(directions), "URL: https://www.google.com/maps/dir/?api=1&destination=" + kept);
}

TEST(LinkTools, MissingParameters) {
  using Body = Result<std::string> (*)(const json::Json&);
  // A place that is a number, a query that is absent and a url that is null all get the same
  // missing-parameter message.
  const std::tuple<Body, const char*, const char*> cases[] = {
      {&execute_map_open, R"({"location": 5})", "Parametro 'location' mancante"},
      {&execute_youtube_search, R"({})", "Parametro 'query' mancante"},
      {&execute_browser_open, R"({"url": null})", "Parametro 'url' mancante"},
  };
  for (const auto& [body, params, error] : cases) {
    auto r = body(json::Json::parse(params));
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error().message(), error);
  }
}

}  // namespace
}  // namespace corvane::agent
