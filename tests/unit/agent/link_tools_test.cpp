#include <gtest/gtest.h>

#include "agent/agent_system.hpp"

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
      {&AgentSystem::execute_map_open, R"({"location":"Piazza di Spagna, Roma"})",
       "URL: https://www.google.com/maps/search/?api=1&query=Piazza%20di%20Spagna%2C%20Roma"},
      {&AgentSystem::execute_map_open, R"({"location":"Milano","mode":"directions"})",
       "URL: https://www.google.com/maps/dir/?api=1&destination=Milano"},
      {&AgentSystem::execute_map_open, R"({"location":"Milano","mode":"Directions"})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&AgentSystem::execute_map_open, R"({"location":"Milano","mode":"directions "})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&AgentSystem::execute_map_open, R"({"location":"Milano","mode":true})",
       "URL: https://www.google.com/maps/search/?api=1&query=Milano"},
      {&AgentSystem::execute_map_open, R"({"location":"a/b+c~d_e.f-g"})",
       "URL: https://www.google.com/maps/search/?api=1&query=a%2Fb%2Bc~d_e.f-g"},
      {&AgentSystem::execute_map_open, R"({"location":""})", "URL: https://www.google.com/maps/search/?api=1&query="},
      {&AgentSystem::execute_youtube_search, R"({"query":"caffè"})",
       "URL: https://www.youtube.com/results?search_query=caff%C3%A8"},
      {&AgentSystem::execute_youtube_search, R"({"query":"AZaz09-._~"})",
       "URL: https://www.youtube.com/results?search_query=AZaz09-._~"},
      {&AgentSystem::execute_browser_open, R"({"url":"non è un link"})", "URL: non è un link"},
      {&AgentSystem::execute_browser_open, R"({"url":""})", "URL: "},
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
      {&AgentSystem::execute_map_open, R"({"location": 5})", "Parametro 'location' mancante"},
      {&AgentSystem::execute_youtube_search, R"({})", "Parametro 'query' mancante"},
      {&AgentSystem::execute_browser_open, R"({"url": null})", "Parametro 'url' mancante"},
  };
  for (const auto& [body, params, error] : cases) {
    auto r = body(json::Json::parse(params));
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error().message(), error);
  }
}

}  // namespace
}  // namespace corvane::agent
