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

TEST(LinkTools, MissingParameters) {
  using Body = Result<std::string> (*)(const json::Json&);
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
