// Reads a JSON array of texts on standard input and prints, per text, the pair of what
// the URL parser makes of it, in the shape of a browser's URL object (null when it does
// not parse), and the HTTP client's form of it (null when it has none), so a test can
// hold them against another implementation of the URL rules.
//   url_parts < inputs.json
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "support/json.hpp"
#include "support/url.hpp"

using namespace corvane;

namespace {

json::Json parts(const url::Url& u) {
  json::Json out = json::Json::object();
  out["href"] = u.serialize();
  out["protocol"] = u.scheme + ":";
  out["username"] = u.username;
  out["password"] = u.password;
  std::string port = u.port ? std::to_string(*u.port) : "";
  out["hostname"] = u.host;
  out["port"] = port;
  out["host"] = port.empty() ? u.host : u.host + ":" + port;
  out["pathname"] = u.path;
  out["search"] = u.query && !u.query->empty() ? "?" + *u.query : "";
  out["hash"] = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  json::Json pairs = json::Json::array();
  for (auto& [k, v] : u.query_pairs()) pairs.push_back(json::Json::array({k, v}));
  out["pairs"] = std::move(pairs);
  return out;
}

}  // namespace

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto doc = json::parse(text);
  if (!doc || !doc->root.is_array()) {
    std::fprintf(stderr, "url_parts: expected a JSON array of texts\n");
    return 2;
  }
  json::Json out = json::Json::array();
  for (const auto& v : doc->root) {
    if (!v.is_string()) {
      std::fprintf(stderr, "url_parts: expected a JSON array of texts\n");
      return 2;
    }
    const auto& input = v.get_ref<const std::string&>();
    auto u = url::parse(input);
    json::Json item = u ? parts(*u) : json::Json(nullptr);
    // The HTTP client's form, beside (it parses more than the plain rules take: IPv6 zones).
    auto http = url::http_address(input);
    out.push_back(json::Json::array({std::move(item), http ? json::Json(*http) : json::Json(nullptr)}));
  }
  std::cout << json::dump(out) << '\n';
  return 0;
}
