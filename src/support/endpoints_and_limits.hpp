#pragma once
// Addresses of the outside services. The defaults are the real hosts; tests point them
// at loopback fakes (the command host's --endpoint flags). Fixed before any command runs.
// AppState owns one and hands it to the modules; endpoints() is for the bodies whose
// argument lists are fixed (the tools: web search, news, translation, links, documents;
// the SQL login).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Endpoints {
  std::string instant_answer = "https://api.duckduckgo.com";
  std::string news = "https://news.google.com";
  std::string search_page = "https://www.google.com";  // the more-results link: {search_page}/search?q=
  std::string translation = "https://api.mymemory.translated.net";
  std::string maps = "https://www.google.com";
  std::string video = "https://www.youtube.com";
  // CA bundle used to verify SQL Server certificates; empty means the system roots.
  std::string sql_ca_file;
  // Time limits of one SQL Server session: reaching the server and logging in, and one
  // query (tests shorten them; whole seconds greater than zero).
  std::chrono::seconds sql_login_limit{30};
  std::chrono::seconds sql_query_limit{std::chrono::minutes(10)};
  // Time limits of the answers of the model list, the node list and the translation (the
  // chat has none: a model may think long): nothing received for stall_limit ends any of
  // them, and the model list and the translation end when not done within answer_limit.
  std::chrono::seconds stall_limit{30};
  std::chrono::seconds answer_limit{std::chrono::minutes(1)};
  // Time limit of one document read (`read_file` and the document tools): the agent lock
  // is held while a tool reads, so a file that would keep the reader busy for ever ends
  // with an error instead. Minutes for a long report on a slow machine.
  std::chrono::seconds document_limit{std::chrono::minutes(2)};
};

const Endpoints& endpoints();
// Only at start-up, before the first command.
void set_endpoints(Endpoints e);
// Sets one endpoint by its name; false for an unknown name or a value it cannot take.
bool set_endpoint(Endpoints& e, std::string_view name, std::string value);

}  // namespace corvane
